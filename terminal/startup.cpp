// Start-up of the terminal program: engine set-up, banner, home directory,
// hooks, the interrupt handler, the command line with its batch runs, the
// terminal's log file and the batch job header.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "moxel.h"
#include "terminal.h"

WorkspaceHandle_t *main_workspace = nullptr;
ProgramHandle_t *current_program = nullptr;
std::atomic<int> interrupt_flag{0};
char terminal_log_dir[TERM_PATH_MAX];
char terminal_log_name[TERM_PATH_MAX];

namespace {

// Interrupts: the handler only records the signal; the watcher thread files
// the stop request for the main thread.
int interrupt_pipe[2] = {-1, -1};
// A second pipe wakes the main thread's wait for input, whenever the signal
// comes; it is drained when the flag is cleared.
int wake_pipe[2] = {-1, -1};
unsigned long main_thread_id = 0;
std::atomic<unsigned> interrupts_received{0};
std::atomic<unsigned> interrupts_filed{0};

// Whether a program file or expression of the command line failed to load
// or to run: a batch run then ends with status 1, so that a script can tell.
bool command_line_failed = false;

// The unread rest of the last line the input hooks read.
char input_line_buffer[2048];
size_t input_count = 0;

// Standard input, read without stdio so that an interrupt can end a wait.
char stdin_buffer[4096];
size_t stdin_start = 0, stdin_end = 0;
bool stdin_at_end = false;

void on_interrupt_signal(int) {
    const int saved = errno;
    interrupt_flag.store(1);
    interrupts_received.fetch_add(1);
    const char byte = 1;
    // Nothing more can be done inside a signal handler when a write fails;
    // the flag still stands.
    if (write(interrupt_pipe[1], &byte, 1) < 0) {
    }
    if (write(wake_pipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void interrupt_watcher() {
    char byte;
    for (;;) {
        const ssize_t n = read(interrupt_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        MOXEL_RequestStop(main_thread_id);
        interrupts_filed.fetch_add(1);
    }
}

void install_interrupt_handler() {
    main_thread_id = static_cast<unsigned long>(pthread_self());
    if (pipe2(interrupt_pipe, O_CLOEXEC) != 0 || pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The watcher must never take the signal, so that it interrupts the main
    // thread's reads.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread(interrupt_watcher).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting read returns
    sigaction(SIGINT, &action, nullptr);
}

void output_hook(const char *text) { std::fputs(text, stdout); }

void flush_output_hook() { std::fflush(stdout); }

// The terminal's log when the command line names none: "moxel.log.<pid>"
// in the configured directory, else in the user's own folder of the
// temporary directory, never in the user's working directory. False when
// it cannot be had (the engine log then says why): the run goes on without.
bool name_default_log() {
    char name[64];
    std::snprintf(name, sizeof name, "moxel.log.%ld", static_cast<long>(getpid()));
    if (terminal_log_dir[0] != '\0') {
        const size_t n = std::strlen(terminal_log_dir);
        const char *sep = terminal_log_dir[n - 1] == '/' ? "" : "/";
        const int len = std::snprintf(terminal_log_name, sizeof terminal_log_name, "%s%s%s", terminal_log_dir, sep, name);
        // A directory too long for the name would cut it into another
        // file's name: the private folder serves instead.
        if (len >= 0 && size_t(len) < sizeof terminal_log_name) return true;
    }
    if (MOXEL_GetPrivateFileName(nullptr, name, terminal_log_name, sizeof terminal_log_name) == 0) return true;
    terminal_log_name[0] = '\0';
    return false;
}

// Whether the log's name could not be had; then no log is written.
bool log_unusable = false;

// A batch run that ends with status 0 and whose log holds nothing but its
// job headers removes the log at exit; a failed run keeps it, and so does a
// log the command line named or one that this run did not make (an earlier
// process of the same id left it).
bool batch_run = false;
bool log_named_here = false;    // the default name, not the command line's
bool log_opened = false;
bool log_made_here = false;
bool log_refusal_told = false;
bool writing_job_header = false;
bool log_beyond_headers = false;

// Opens the log for one text. Nothing planted at the name is written to (a
// link, a FIFO, another user's file): the default name gives way to the
// next free one, a name the command line gave is said to be unusable, once.
int open_log() {
    int made = 0;
    char reason[256];
    const int fd = MOXEL_OpenLogFile(terminal_log_name, sizeof terminal_log_name, log_named_here ? 1 : 0, &made,
                                     reason, sizeof reason);
    if (!log_opened && fd >= 0) {
        log_opened = true;
        log_made_here = made != 0;
    }
    if (fd < 0 && !log_refusal_told) {
        log_refusal_told = true;
        std::fprintf(stderr, "Cannot open log file %s: %s\n", terminal_log_name, reason);
    }
    return fd;
}

void error_output_hook(const char *text) {
    if (terminal_log_name[0] == '\0' && !log_unusable) {
        log_unusable = !name_default_log();
        log_named_here = !log_unusable;
    }
    std::fputs(text, stderr);
    if (log_unusable) return;
    if (!writing_job_header) log_beyond_headers = true;
    const int log = open_log();
    if (log >= 0) {
        const size_t length = std::strlen(text);
        if (write(log, text, length) < 0) {
        }
        close(log);
    }
}

// Reads a line into the hooks' buffer when it is empty.
void fill_input_buffer() {
    if (input_count > 0) return;
    const int n = read_input_line(input_line_buffer, sizeof input_line_buffer - 1);
    if (n <= 0) {
        input_line_buffer[0] = '\0';
        input_count = 0;
        return;
    }
    input_count = size_t(n);
    if (input_count > 1 && input_line_buffer[input_count - 1] == '\n') input_line_buffer[--input_count] = '\0';
}

// Takes n characters off the front of the hooks' buffer.
void consume_input(size_t n) {
    std::memmove(input_line_buffer, input_line_buffer + n, input_count - n);
    input_count -= n;
    input_line_buffer[input_count] = '\0';
}

int input_char_hook() {
    if (input_count == 0) return 0;
    const int c = static_cast<unsigned char>(input_line_buffer[0]);
    consume_input(1);
    return c;
}

int input_char_wait_hook() {
    fill_input_buffer();
    return input_char_hook();
}

int input_string_hook(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    fill_input_buffer();
    const size_t n = input_count < size_t(size - 1) ? input_count : size_t(size - 1);
    std::memcpy(buffer, input_line_buffer, n);
    buffer[n] = '\0';
    consume_input(n);
    return int(n);
}

void write_banner() {
    std::fputs("\n", stderr);
    std::fputs("MOXEL ", stderr);
    std::fputs("Run-Time Module ", stderr);
    std::fprintf(stderr, "%d.%d.%d (%s, %d) 64-bit\n", 11, 0, 22, __DATE__, 2596);
    std::fputs("\n", stderr);
}

bool file_usable(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRUSR | S_IXUSR)) != 0;
}

// The home directory: MXRUNHOME11, else the directory of the running
// executable when it holds the configuration, else the build tree's "home"
// beside it, else the installed home (MOXEL_INSTALLED_HOME, relative to the
// executable's directory).
bool find_home(char *home) {
    if (const char *env = std::getenv("MXRUNHOME11")) {
        std::snprintf(home, TERM_PATH_MAX, "%s", env);
        return std::strlen(env) < TERM_PATH_MAX;
    }
    char exe[TERM_PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || size_t(n) >= sizeof exe - 1) return false;
    exe[n] = '\0';
    if (!file_usable(exe)) return false;
    char *slash = std::strrchr(exe, '/');
    if (slash == nullptr) return false;
    slash[1] = '\0';
    std::string dir = exe;
    if (!file_usable((dir + "mxrun.cfg").c_str())) {
        for (const char *place : {"../home/", MOXEL_INSTALLED_HOME}) {
            const std::string candidate = dir + place;
            char resolved[PATH_MAX];
            if (file_usable((candidate + "mxrun.cfg").c_str()) && realpath(candidate.c_str(), resolved) != nullptr) {
                dir = std::string(resolved) + "/";
                break;
            }
        }
    }
    if (dir.size() >= TERM_PATH_MAX) return false;
    std::snprintf(home, TERM_PATH_MAX, "%s", dir.c_str());
    return true;
}

// Reads the configuration once for the engine's install directory and the
// terminal's log directory.
void startup_config() {
    char path[TERM_PATH_MAX + 16];
    if (const char *dir = std::getenv("MXRUN11_CFG")) {
        const size_t n = std::strlen(dir);
        const char *sep = (n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) ? "" : "/";
        std::snprintf(path, sizeof path, "%s%smxrun.cfg", dir, sep);
    } else {
        char home[TERM_PATH_MAX];
        MOXEL_GetHome(home);
        std::snprintf(path, sizeof path, "%smxrun.cfg", home);
    }
    char moxeldir[TERM_PATH_MAX];
    const int failed = MOXEL_ReadSetting(path, "MOXELDIR", moxeldir, sizeof moxeldir);
    if (failed != 0 && MOXEL_GetError() != 0) {
        char text[TERM_ERROR_TEXT];
        std::fprintf(stderr, "Error reading configuration file %s: %s\n", path,
                     MOXEL_ErrorText(text, MOXEL_GetError()));
        std::exit(1);
    }
    if (failed == 0) MOXEL_SetHome(moxeldir);
    if (MOXEL_ReadSetting(path, "err_path", terminal_log_dir, sizeof terminal_log_dir) != 0) terminal_log_dir[0] = '\0';
}

void report_result(int result) {
    if (result == 0) return;
    char text[TERM_ERROR_TEXT];
    std::printf("%s\n", MOXEL_ErrorText(text, result));
}

bool run_expression(const char *text) {
    drop_current_program();
    ProgramHandle_t *program = MOXEL_CompileString(main_workspace, text, 0, 0);
    if (program == nullptr) {
        set_empty_program();
        return false;
    }
    current_program = program;
    const int result = MOXEL_Execute(program);
    report_result(result);
    return result == 0;
}

void send_error_text(const char *format, const char *name) {
    char text[TERM_PATH_MAX + 64];
    std::snprintf(text, sizeof text, format, name);
    MOXEL_ErrorOutput(text);
}

bool run_source_file(const char *argument) {
    char translated[TERM_PATH_MAX];
    std::string searched;
    if (!translate_source(argument, &searched, translated)) {
        send_error_text("File translation error: %s\n", argument);
        return false;
    }
    const char *file = translated[0] != '\0' ? translated : argument;
    drop_current_program();
    ProgramHandle_t *program = MOXEL_CompileFile(main_workspace, file, 0, 0);
    int result = -1;
    if (program == nullptr) {
        set_empty_program();
    } else {
        current_program = program;
        result = MOXEL_Execute(program);
        report_result(result);
    }
    if (translated[0] != '\0') std::remove(translated);
    if (program != nullptr) check_quit_request();
    drop_current_program();
    return result == 0;
}

bool ends_in_mxc(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr && strcasecmp(dot, ".mxc") == 0;
}

}  // namespace

void drop_current_program() {
    if (current_program != nullptr) MOXEL_FreeProgram(current_program);
    current_program = nullptr;
}

void set_empty_program() {
    drop_current_program();
    current_program = MOXEL_CompileString(main_workspace, "", 1, 0);
}

bool run_compiled_file(const char *argument, bool report_errors) {
    char name[TERM_PATH_MAX];
    if (std::strlen(argument) >= sizeof name ||
        (std::strcpy(name, argument), MOXEL_SearchSourcePath(main_workspace, name) != 0)) {
        send_error_text("File not found: %s\n", argument);
        return false;
    }
    drop_current_program();
    ProgramHandle_t *program = MOXEL_LoadProgram(main_workspace, name);
    if (program == nullptr) {
        set_empty_program();
        return false;
    }
    current_program = program;
    const int result = MOXEL_Execute(program);
    if (report_errors) report_result(result);
    check_quit_request();
    return result == 0;
}

std::string get_setting(const char *key) {
    char value[TERM_PATH_MAX];
    return MOXEL_GetSetting(main_workspace, key, value, sizeof value) == 0 ? std::string(value) : std::string();
}

bool setting_on(const char *key) { return get_setting(key) == "on"; }

bool translate_source(const char *file, std::string *searched, char translated[TERM_PATH_MAX]) {
    translated[0] = '\0';
    searched->clear();
    if (!setting_on("translator")) return true;
    char source[TERM_PATH_MAX];
    // A name cut to fit would translate another file.
    if (std::strlen(file) >= sizeof source) {
        *searched = file;
        return false;
    }
    std::strcpy(source, file);
    MOXEL_SearchSourcePath(main_workspace, source);
    *searched = source;
    if (MOXEL_MakeTempFile(main_workspace, "trans", translated) != 0 || MOXEL_TranslateFile(translated, source) != 0) {
        if (translated[0] != '\0') std::remove(translated);
        translated[0] = '\0';
        return false;
    }
    return true;
}

void set_setting(const char *key, const char *value) { MOXEL_SetSetting(main_workspace, key, value); }

void terminal_exit(int status) {
    // A program handle must not outlive its workspace, on every path.
    drop_current_program();
    if (main_workspace != nullptr) MOXEL_FreeWorkspace(main_workspace);
    main_workspace = nullptr;
    MOXEL_Shutdown();
    MOXEL_ProcessCleanup();
    if (batch_run && status == 0 && log_named_here && log_made_here && !log_beyond_headers)
        MOXEL_RemoveLogFile(terminal_log_name);
    std::fflush(stdout);
    std::exit(status);
}

void check_quit_request() {
    int code = 0;
    if (MOXEL_GetQuitRequest(main_workspace, &code) == 1) terminal_exit(code);
}

namespace {

// Waits (bounded, so that a stuck watcher cannot hang the terminal) until
// the watcher has filed a stop request for every interrupt received.
void wait_for_filed_interrupts() {
    for (int i = 0; i < 2000 && interrupts_filed.load() != interrupts_received.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An interrupted read: the stop request is filed before the read returns,
// so that the program waiting for input ends at its next poll rather than
// taking the interrupt for a key.
int interrupted_read(char *buffer) {
    buffer[0] = '\0';
    wait_for_filed_interrupts();
    return -1;
}

}  // namespace

int read_input_line(char *buffer, size_t max_chars) {
    // What was written before the wait (a prompt without its line end) is on
    // the screen before the user answers it: on a terminal standard output
    // goes out only at a line end.
    std::fflush(stdout);
    size_t n = 0;
    while (n < max_chars) {
        if (stdin_start == stdin_end) {
            if (stdin_at_end) break;
            if (interrupt_flag.load() != 0)
                return interrupted_read(buffer);
            pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            const int ready = poll(waits, wake_pipe[0] >= 0 ? 2 : 1, -1);
            // An interrupt wins over input that came with it.
            if (interrupt_flag.load() != 0)
                return interrupted_read(buffer);
            if (ready < 0 || (waits[0].revents == 0 && waits[1].revents != 0))
                continue;
            const ssize_t got = read(STDIN_FILENO, stdin_buffer, sizeof stdin_buffer);
            if (got < 0 && errno == EINTR) {
                if (interrupt_flag.load() != 0)
                    return interrupted_read(buffer);
                continue;
            }
            if (got <= 0) {
                stdin_at_end = true;
                break;
            }
            stdin_start = 0;
            stdin_end = size_t(got);
        }
        const char c = stdin_buffer[stdin_start++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return int(n);
}

void settle_interrupts() {
    // A stop request still on its way to the watcher would otherwise stop the
    // next command.
    wait_for_filed_interrupts();
    MOXEL_ClearStop(0);
    char drained[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
}

void print_interactive_help() {
    static const char *const lines[] = {
        "\n",
        "Interactive commands:\n",
        "\n",
        "   config             # Display configuration menu.\n",
        "\n",
        "   debug program      # Execute program under debugger.\n",
        "\n",
        "   browse symbol      # Locate symbol in source and load file into editor.\n",
        "                      # Wildcards are supported for symbol name.\n",
        "\n",
        "   quit               # Exit MOXEL.\n",
        "\n",
    };
    for (const char *line : lines) std::fputs(line, stdout);
}

void print_usage() {
    static const char *const lines[] = {
        "\n",
        "Command line syntax:\n",
        "\n",
        "   tmoxel flags program...\n",
        "\n",
        "   -b                 # Execute in batch mode and exit\n",
        "\n",
        "   -l logfile         # Set name of command log file.\n",
        "                      # Default is tmp/moxel.log.### where ### is the processID.\n",
        "                      # This file is only created in batch mode\n",
        "\n",
        "   -e expression      # Execute expression, not logged if in batch mode\n",
        "\n",
        "   -o                 # Output only, suppress sign-on banner.\n",
        "\n",
        "   -T                 # Dataloop translator on.\n",
        "\n",
        "   -t                 # Dataloop translator off.\n",
        "\n",
    };
    for (const char *line : lines) std::fputs(line, stdout);
}

void write_job_header(const char *program) {
    char directory[TERM_PATH_MAX];
    const char *file = program;
    const char *slash = nullptr;
    for (const char *p = program; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    if (slash == nullptr) {
        if (getcwd(directory, sizeof directory) == nullptr) directory[0] = '\0';
    } else if (slash == program) {
        std::strcpy(directory, "/");
        file = slash + 1;
    } else {
        const size_t n = size_t(slash - program) < sizeof directory - 1 ? size_t(slash - program) : sizeof directory - 1;
        std::memcpy(directory, program, n);
        directory[n] = '\0';
        file = slash + 1;
    }
    const time_t now = std::time(nullptr);
    char when[64] = "";
    struct tm parts;
    if (localtime_r(&now, &parts) != nullptr) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &parts);
    char header[2048];
    std::snprintf(header, sizeof header, "\nJob: %s ( %s )\n%s\n\n", file, directory, when);
    writing_job_header = true;
    MOXEL_WriteErrorLog(main_workspace, header);
    writing_job_header = false;
}

int parse_command_line(int argc, char **argv) {
    bool batch = false;
    int next = 1;
    while (next < argc) {
        const char *arg = argv[next++];
        if (arg[0] == '-') {
            if (arg[1] == '\0') {
                print_usage();
                MOXEL_Shutdown();
                MOXEL_ProcessCleanup();
                std::fflush(stdout);
                std::exit(1);
            }
            for (const char *letter = arg + 1; *letter != '\0'; ++letter) {
                switch (*letter) {
                case 'l':
                case 'L':
                    if (next < argc) {
                        const char *name = argv[next++];
                        std::snprintf(terminal_log_name, sizeof terminal_log_name, "%s", name);
                        if (*letter == 'L') MOXEL_RemoveLogFile(terminal_log_name);
                    }
                    break;
                case 'e':
                    interrupt_flag.store(0);
                    settle_interrupts();
                    if (next < argc && !run_expression(argv[next++])) command_line_failed = true;
                    break;
                case 'b':
                case 'B':
                    batch = true;
                    batch_run = true;
                    break;
                case 'T': set_setting("translator", "on"); break;
                case 't': set_setting("translator", "off"); break;
                case 'v':
                case 'o': break;
                default:
                    print_interactive_help();
                    print_usage();
                    MOXEL_Shutdown();
                    MOXEL_ProcessCleanup();
                    std::fflush(stdout);
                    std::exit(1);
                }
            }
            continue;
        }
        if (batch) write_job_header(arg);
        // An interrupt meant for the program before never stops this one.
        interrupt_flag.store(0);
        settle_interrupts();
        const bool ran = ends_in_mxc(arg) ? run_compiled_file(arg, true) : run_source_file(arg);
        if (!ran) command_line_failed = true;
    }
    return batch ? 0 : 1;
}

int batch_exit_status() {
    // A quit request an expression left behind still gives its code.
    check_quit_request();
    if (interrupts_received.load() != 0) return 130;
    return command_line_failed ? 1 : 0;
}

int terminal_main(int argc, char **argv) {
    MOXEL_ProcessInit();
    install_interrupt_handler();
    if (!(argc > 1 && argv[1][0] == '-' && std::strchr(argv[1], 'o') != nullptr)) write_banner();

    char home[TERM_PATH_MAX];
    if (!find_home(home)) {
        std::fputs("Cannot determine home directory\n", stderr);
        return 1;
    }
    MOXEL_SetHome(home);
    startup_config();

    MOXEL_SetOutputHook(output_hook);
    MOXEL_SetFlushHook(flush_output_hook);
    MOXEL_SetErrorHook(error_output_hook);
    MOXEL_SetInputCharHook(input_char_hook);
    MOXEL_SetInputCharWaitHook(input_char_wait_hook);
    MOXEL_SetInputStringHook(input_string_hook);

    if (MOXEL_Initialize() != 0) return 1;
    main_workspace = MOXEL_CreateWorkspace("main");
    if (main_workspace == nullptr) {
        std::fputs("Insufficient memory to allocate a workspace\n", stderr);
        MOXEL_Shutdown();
        MOXEL_ProcessCleanup();
        return 0;
    }
    if (parse_command_line(argc, argv) == 1) {
        MOXEL_WriteSessionHeader(main_workspace);
        command_loop();
    }
    terminal_exit(batch_exit_status());
}
