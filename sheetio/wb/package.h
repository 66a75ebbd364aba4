// Private to the workbook layer: the zip archive of a workbook package and
// its relationships, shared by the package reader and writer.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "sheetio/wb/model.h"
#include "sheetio/wb/xml.h"

namespace sheetio::wb {

// Raised inside the package reader and writer for anything unreadable; the
// entry points turn it into SS_E_APP. The reader says what it could not
// read (the writer's own failures need no words: it wrote the markup).
struct BadPackage {
    std::string why;
};

// A read-only archive over bytes that the caller keeps alive.
class ZipIn {
public:
    explicit ZipIn(const std::string &bytes);  // BadPackage when it is no zip archive
    ~ZipIn();
    ZipIn(const ZipIn &) = delete;
    ZipIn &operator=(const ZipIn &) = delete;

    zip_t *get() const { return zip_; }
    // Index of an entry by name in any case, -1 when absent.
    int64_t find(const std::string &name) const;
    std::string entry_name(uint64_t index) const;
    uint64_t count() const;
    // An entry's bytes whole, or fed piece by piece to a reader.
    std::string read(const std::string &name) const;
    void stream(const std::string &name, XmlReader &reader) const;
    // An entry as it lies in the archive, its bytes still compressed (in
    // `data`); an encrypted entry is refused.
    void raw(uint64_t index, ZipRecord &record, std::string &data) const;
    // Whether an entry's sizes, check sum and method are the record's.
    bool matches(uint64_t index, const ZipRecord &record) const;

private:
    zip_t *zip_ = nullptr;
    size_t size_ = 0;  // of the archive
};

// A time as a zip archive's entries hold it: local, to two seconds.
void dos_time(time_t when, uint16_t &time, uint16_t &date);

struct Relationship {
    std::string id, type, target;
    bool external = false;
};

std::vector<Relationship> read_relationships(const ZipIn &zip, const std::string &part);
// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string rels_part_of(const std::string &part);
// A relationship's target as a part name, relative to the part it belongs to.
std::string resolve_target(const std::string &source_part, const std::string &target);
// Whether a type URI names the given kind ("worksheet", "styles", ...).
bool rel_type_is(const std::string &type, std::string_view kind);
// Whether a number format shows dates or times.
bool is_date_format(uint32_t id, const std::string &code);

}  // namespace sheetio::wb
