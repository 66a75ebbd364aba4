/* What moxel.h promises, checked by a C client that knows nothing else: the
   last error of every failing entry point, NULL sources, the two data
   layouts that NULL pointers select, the settings' values and read-only
   keys, the name functions from hooks and language threads, and a second
   MOXEL_ProcessInit.
   Arguments: HOME, then the programs two_prints.mxa (prints "first" and
   "second") and thread_print.mxa (a language thread prints "thread"). */
#include "client.h"

/* Runs groups of checks one after another on a single workspace, which is held in a static because
   the argument-less failing calls and the text hooks have no parameter to receive it. Hooks cannot
   return a result either, so they leave what they saw in statics that the function which ran the
   program checks after Execute. A failed check is only counted, and the total becomes the exit
   status in client_finish. The order in main matters: the read-only settings are read after
   attempts to change them, and the second process set-up comes last because it replaces the hooks
   and standard output. */
static WorkspaceHandle_t *ws;

/* Failing calls: the result they give and the last error they leave. */
static char path_buffer[1024];
static int translate_missing(void) { return MOXEL_TranslateFile("out.src", "missing.src"); }
static int translate_nulls(void) { return MOXEL_TranslateFile(NULL, NULL); }
static int normalize_null(void) { return MOXEL_NormalizePath(NULL); }
static int normalize_invalid(void) {
    strcpy(path_buffer, "a*b");
    return MOXEL_NormalizePath(path_buffer);
}
/* A compile's result as 0 (a program came back) or 1. */
static int handle_result(ProgramHandle_t *program) {
    /* Frees the program if one came back after all, so an unexpected success leaves nothing behind
       in the workspace; on the expected path this passes NULL. */
    MOXEL_FreeProgram(program);
    return program != NULL ? 0 : 1;
}
static int compile_string_null(void) { return handle_result(MOXEL_CompileString(ws, NULL, 0, 0)); }
static int compile_via_file_null(void) { return handle_result(MOXEL_CompileStringViaFile(ws, NULL, 0, 0)); }
static int compile_file_null(void) { return handle_result(MOXEL_CompileFile(ws, NULL, 0, 0)); }
static int compile_expression_null(void) { return handle_result(MOXEL_CompileExpression(ws, NULL, 0, 0)); }
static int set_moxeldir(void) { return MOXEL_SetSetting(ws, "MOXELDIR", "/elsewhere"); }
static int set_maxglobals(void) { return MOXEL_SetSetting(ws, "maxglobals", "100"); }
/* The mixed-case key must give 94, as maxglobals does, and not the 472 of an unknown key: the case
   of a key's letters does not matter. */
static int set_maxlocals(void) { return MOXEL_SetSetting(ws, "MaxLocals", "100"); }
static int set_unknown(void) { return MOXEL_SetSetting(ws, "no_such_key", "on"); }
/* The key is known here and the value is what gets refused, so this gives 94 and not 472. */
static int set_trace_word(void) { return MOXEL_SetSetting(ws, "compiler_trace", "maybe"); }

static void failing_calls_store_their_reason(void) {
    /* The result and the last error are listed separately because they differ by kind of call:
       most return a bare 1 and leave the reason in the last error, while SetSetting returns the
       reason itself. */
    static const struct {
        const char *call;
        int (*fail)(void);
        int result;
        int last_error;
    } cases[] = {
        {"TranslateFile(missing source)", translate_missing, 1, 87},
        {"TranslateFile(NULL, NULL)", translate_nulls, 1, 87},
        {"NormalizePath(NULL)", normalize_null, 1, 471},
        {"NormalizePath(a*b)", normalize_invalid, 1, 13},
        {"CompileString(NULL)", compile_string_null, 1, 511},
        {"CompileStringViaFile(NULL)", compile_via_file_null, 1, 511},
        {"CompileFile(NULL)", compile_file_null, 1, 511},
        {"CompileExpression(NULL)", compile_expression_null, 1, 511},
        {"SetSetting(MOXELDIR)", set_moxeldir, 94, 94},
        {"SetSetting(maxglobals)", set_maxglobals, 94, 94},
        {"SetSetting(maxlocals)", set_maxlocals, 94, 94},
        {"SetSetting(unknown key)", set_unknown, 472, 472},
        {"SetSetting(compiler_trace maybe)", set_trace_word, 94, 94},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int result, stored;
        /* Neighbouring rows often expect the same code, such as 511 four times in a row, so
           without this a call that stored nothing would pass on the error of the row before. */
        MOXEL_SetError(0);
        result = cases[i].fail();
        stored = MOXEL_GetError();
        if (result != cases[i].result || stored != cases[i].last_error) {
            fprintf(stderr, "%s: gave %d with last error %d, expected %d with %d\n", cases[i].call, result, stored,
                    cases[i].result, cases[i].last_error);
            ++client_failures;
        }
    }
}

static void read_only_settings_still_read(void) {
    char text[1024], home[1024];
    MOXEL_GetHome(home);
    CHECK_INT(MOXEL_GetSetting(ws, "MOXELDIR", text, sizeof text), 0);
    CHECK_TEXT(text, home);
    CHECK_INT(MOXEL_GetSetting(ws, "maxglobals", text, sizeof text), 0);
    /* The failing calls have already tried to set this limit and the next to 100, so reading 1500
       and 1996 also shows that the refused changes had no effect. */
    CHECK_TEXT(text, "1500");
    CHECK_INT(MOXEL_GetSetting(ws, "maxlocals", text, sizeof text), 0);
    CHECK_TEXT(text, "1996");
}

static void switches_are_on_where_the_value_holds_on(void) {
    /* A value switches the setting on when it contains the lower-case letters "on" anywhere:
       "none" has them at its second letter and "bonus" too, while "ON" does not. Other words are
       accepted with 0 and read back as off. */
    static const struct {
        const char *value;
        const char *reads;
    } cases[] = {{"on", "on"}, {"none", "on"}, {"bonus", "on"}, {"ON", "off"}, {"1", "off"}, {"junk", "off"}, {"", "off"}};
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char text[8] = "";
        const int set = MOXEL_SetSetting(ws, "screen", cases[i].value);
        MOXEL_GetSetting(ws, "screen", text, sizeof text);
        if (set != 0 || strcmp(text, cases[i].reads) != 0) {
            fprintf(stderr, "screen = \"%s\": gave %d and reads \"%s\", expected 0 and \"%s\"\n", cases[i].value, set,
                    text, cases[i].reads);
            ++client_failures;
        }
    }
    /* The rows above end with the switch off, so it is turned on again before the later groups,
       which run programs and watch their output. */
    CHECK_INT(MOXEL_SetSetting(ws, "screen", "on"), 0);
}

static void null_pointers_select_the_other_layouts(void) {
    static const double pairs[] = {1, 2, 3, 4};
    static const double split[] = {1, 3, 2, 4};
    /* Serves two calls. As complex data it is the orders 1 and 2, then the pairs 1+2i and 3+4i. As
       real data only its first four numbers count: the orders 1 and 2, then 1 * 2 = 2 elements. */
    static const double orders_and_pairs[] = {1, 2, 1, 2, 3, 4};
    static const double orders_then_split[] = {1, 2, 1, 3, 2, 4};
    static const double orders[] = {1, 2};
    /* A NULL imaginary part means the data holds pairs of real and imaginary values. They are
       stored split, all real parts first, so 1, 2, 3, 4 becomes 1, 3, 2, 4. */
    Matrix_t *m = MOXEL_MakeComplexMatrix(1, 2, pairs, NULL);
    Array_t *a = MOXEL_MakeComplexArray(2, orders, pairs, NULL);
    /* With NULL orders, the orders are taken from the front of the data. The block must match that
       of the array above, whose orders were passed separately. */
    Array_t *leading = MOXEL_MakeComplexArray(2, NULL, orders_and_pairs, NULL);
    Array_t *real = MOXEL_MakeArray(2, NULL, orders_and_pairs);
    CHECK(m != NULL && m->is_complex && memcmp(m->data, split, sizeof split) == 0);
    CHECK(a != NULL && a->count == 2 && memcmp(a->block, orders_then_split, sizeof orders_then_split) == 0);
    CHECK(leading != NULL && leading->count == 2 &&
          memcmp(leading->block, orders_then_split, sizeof orders_then_split) == 0);
    CHECK(real != NULL && real->count == 2 && memcmp(real->block, orders_and_pairs, 4 * sizeof(double)) == 0);
    MOXEL_FreeMatrix(m);
    MOXEL_FreeArray(a);
    MOXEL_FreeArray(leading);
    MOXEL_FreeArray(real);
    /* With the real part NULL as well nothing stands for the data. */
    MOXEL_SetError(0);
    CHECK(MOXEL_MakeComplexMatrix(1, 2, NULL, NULL) == NULL);
    CHECK_INT(MOXEL_GetError(), 471);
}

/* What the output hooks of the runs below saw. */
static char name_in_hook[1024];
/* These are zero before any hook runs, so an expected 0 alone does not show that a hook was
   called; the name and the 217 checked beside it do. */
static int rename_error, setting_in_hook, setting_error;
static int getting_in_thread, thread_name_error;

static void renaming_hook(const char *text) {
    /* The program also prints "second", and the hook is called for that too; acting on "first"
       alone keeps the recorded values those of one pass. */
    if (strstr(text, "first") == NULL) return;
    MOXEL_SetError(0);
    MOXEL_SetWorkspaceName(ws, "renamed in a hook");
    rename_error = MOXEL_GetError();
    MOXEL_GetWorkspaceName(ws, name_in_hook);
    /* A change of the running workspace itself is refused. */
    setting_in_hook = MOXEL_SetSetting(ws, "screen", "on");
    setting_error = MOXEL_GetError();
}

static void thread_hook(const char *text) {
    char buffer[16];
    if (strstr(text, "thread") == NULL) return;
    MOXEL_SetError(0);
    MOXEL_GetWorkspaceName(ws, name_in_hook);
    /* Read before the GetSetting below, which is expected to be refused, so that it tells only how
       the name call went. */
    thread_name_error = MOXEL_GetError();
    /* Reads of the starting run's workspace are refused there. */
    getting_in_thread = MOXEL_GetSetting(ws, "screen", buffer, sizeof buffer);
}

static void names_work_from_hooks_and_language_threads(const char *prints, const char *thread) {
    ProgramHandle_t *p = MOXEL_LoadProgram(ws, prints);
    CHECK(p != NULL);
    if (p == NULL) return;
    MOXEL_SetOutputHook(renaming_hook);
    CHECK_INT(MOXEL_Execute(p), 0);
    /* The catching hook goes back in before the checks, so the recorded values cannot change any
       more and later output is collected again. */
    MOXEL_SetOutputHook(client_catch_output);
    MOXEL_FreeProgram(p);
    CHECK_INT(rename_error, 0);
    CHECK_TEXT(name_in_hook, "renamed in a hook");
    CHECK_INT(setting_in_hook, 217);
    CHECK_INT(setting_error, 217);

    p = MOXEL_LoadProgram(ws, thread);
    CHECK(p != NULL);
    if (p == NULL) return;
    /* Set from the main thread before the run; the hook must read this same name on the language
       thread. */
    MOXEL_SetWorkspaceName(ws, "named for the thread");
    name_in_hook[0] = '\0';
    MOXEL_SetOutputHook(thread_hook);
    CHECK_INT(MOXEL_Execute(p), 0);
    MOXEL_SetOutputHook(client_catch_output);
    MOXEL_FreeProgram(p);
    CHECK_INT(thread_name_error, 0);
    CHECK_TEXT(name_in_hook, "named for the thread");
    CHECK_INT(getting_in_thread, 217);
}

static int process_init_in_hook;
static void reinitialising_hook(const char *text) {
    /* The text is caught before the set-up is repeated, so "first" reaches the buffer.
       MOXEL_ProcessInit then puts the default hook in this one's place, and "second" goes to
       standard output. */
    client_catch_output(text);
    if (strstr(text, "first") != NULL) process_init_in_hook = MOXEL_ProcessInit();
}

/* Last: standard output goes to a file from here on. */
static void a_second_process_init_sets_the_defaults_again(const char *prints) {
    char name[1024] = "", own_log[1100];
    FILE *out;
    ProgramHandle_t *p;
    snprintf(own_log, sizeof own_log, "%s/own.log", getenv("TMPDIR") != NULL ? getenv("TMPDIR") : ".");
    /* The log file and stream are first moved away from their defaults; otherwise finding the
       defaults below would not show that the second set-up restored them. */
    CHECK_INT(MOXEL_SetLogFile(own_log, "w"), 0);
    MOXEL_SetLogStream(NULL);
    CHECK_INT(MOXEL_ProcessInit(), 0);
    /* Both hooks must have changed from the client's own to a default, and not merely have been
       removed. */
    CHECK(MOXEL_GetOutputHook() != client_catch_output && MOXEL_GetOutputHook() != NULL);
    CHECK(MOXEL_GetErrorHook() != client_catch_errors && MOXEL_GetErrorHook() != NULL);
    CHECK(MOXEL_GetLogStream() == stderr);
    CHECK(MOXEL_GetLogFile(name) != NULL && strstr(name, "mteng.") != NULL);

    /* From a hook: the rest of the run's output goes to standard output. */
    out = freopen("stdout.txt", "w", stdout);
    CHECK(out != NULL);
    p = MOXEL_LoadProgram(ws, prints);
    CHECK(p != NULL);
    if (out == NULL || p == NULL) return;
    /* Drops text caught in earlier runs, so that finding "first" and missing "second" speaks for
       this run alone. */
    client_clear_hooks_text();
    MOXEL_SetOutputHook(reinitialising_hook);
    CHECK_INT(MOXEL_Execute(p), 0);
    MOXEL_FreeProgram(p);
    /* Output to a file is buffered, so without the flush the text might not yet be there when the
       file is opened for reading below. */
    fflush(stdout);
    CHECK_INT(process_init_in_hook, 0);
    CHECK(strstr(client_output, "first") != NULL && strstr(client_output, "second") == NULL);
    {
        char shown[256] = "";
        FILE *in = fopen("stdout.txt", "r");
        CHECK(in != NULL);
        if (in != NULL) {
            /* fread gives at most 255 here, so the terminator fits within the 256 bytes even when
               the file is longer. */
            shown[fread(shown, 1, sizeof shown - 1, in)] = '\0';
            fclose(in);
        }
        CHECK(strstr(shown, "second") != NULL && strstr(shown, "first") == NULL);
    }
}

int main(int argc, char **argv) {
    ws = client_start(argc, argv, "header");
    /* client_start has already ended the process if HOME was missing; this catches a wrong number
       of program files. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s HOME TWO_PRINTS.mxc THREAD_PRINT.mxc\n", argv[0]);
        return 2;
    }
    failing_calls_store_their_reason();
    read_only_settings_still_read();
    switches_are_on_where_the_value_holds_on();
    null_pointers_select_the_other_layouts();
    names_work_from_hooks_and_language_threads(argv[2], argv[3]);
    a_second_process_init_sets_the_defaults_again(argv[2]);
    return client_finish(ws);
}
