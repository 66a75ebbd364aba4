// Line syntax of the configuration file and the $(NAME) expansion of its
// values. Private to the host; the key table lives in config.cpp.
#pragma once

#include <cstddef>
#include <string>

// The whole file in memory, read line by line.
struct config_text {
    const char *data;
    size_t size;
    size_t position;
};

// A reference name is at most this long.
constexpr size_t CONFIG_NAME_MAX = 40;
// Bounds that stop a value that refers to itself from expanding forever.
constexpr int CONFIG_EXPANSIONS_MAX = 1000;
constexpr size_t CONFIG_EXPANDED_MAX = 65536;
constexpr int CONFIG_KEY_COUNT = 69;

// The next logical line (continuations joined, comment cut); false at the
// end of the file with nothing read.
bool read_config_line(config_text &file, std::string &line);
// Key index 0..68 or -1; value_start receives the offset of the value.
int lookup_config_key(const std::string &line, size_t &value_start);
const char *config_key_name(int index);
// 1 when the value holds the lower-case letters "on" anywhere ("on",
// "none", "bonus"), else 0 ("off", "ON", "yes", an empty value). Existing
// configuration files rely on this reading.
int parse_on_off(const char *value);
// First pass: the value of the MOXELDIR line, or empty. 0 or an error number.
int get_moxeldir(config_text &file, std::string &result);
// Replaces the $(NAME) references of a line. In the MOXELDIR line
// (moxeldir == nullptr) a reference to MOXELDIR is an error. 0 or an error
// number, also stored as the last error.
int expand_config_value(std::string &line, const char *moxeldir);
