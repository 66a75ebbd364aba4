/* A nested run statement seen by a C client: a run that loads another
   program replaces the globals the running code names by their places, so
   the running program ends after it with 496 instead of writing into the
   new program's variables; a nested run that leaves the globals as they
   were lets it go on.
   Arguments: HOME, the outer program (nested_outer.mxa: x = 1; run nested
   name; x = x + 1; print x; m = m + 1; print m) and the program it loads
   (nested_inner.mxa: x a 2 x 3 matrix, z a complex 2 x 2 matrix in m's
   place). */
#include "client.h"

static int set_name(WorkspaceHandle_t *ws, const char *program) {
    String_t *s = MOXEL_MakeString(program);
    return s != NULL ? MOXEL_MoveStringToGlobal(ws, s, "name") : MOXEL_GetError();
}

/* The matrix global's elements equal the values (real parts, then
   imaginary parts for a complex one). */
static int holds(WorkspaceHandle_t *ws, const char *name, const double *values, unsigned long long count) {
    Matrix_t *m = MOXEL_GetMatrix(ws, name);
    int same = m != NULL && m->rows * m->cols * (m->is_complex ? 2 : 1) == count &&
               memcmp(m->data, values, count * sizeof(double)) == 0;
    MOXEL_FreeMatrix(m);
    return same;
}

/* The text holds the word and nothing but blanks and line ends after it. */
static int blank_after(const char *text, const char *word) {
    const char *at = strstr(text, word);
    if (at == NULL) return 0;
    for (at += strlen(word); *at != '\0'; ++at)
        if (strchr(" \r\n", *at) == NULL) return 0;
    return 1;
}

static void loading_run_ends_the_outer_run(WorkspaceHandle_t *ws, const char *outer_path, const char *inner_path) {
    static const double inner_x[] = {1, 2, 3, 4, 5, 6};
    static const double inner_z[] = {1, 2, 3, 4, 0, 1, 1, 0};
    double m = 0;
    ProgramHandle_t *outer = MOXEL_LoadProgram(ws, outer_path);
    CHECK(outer != NULL);
    if (outer == NULL) return;
    CHECK_INT(set_name(ws, inner_path), 0);
    client_clear_hooks_text();
    MOXEL_SetError(0);
    CHECK_INT(MOXEL_Execute(outer), 493);
    CHECK_INT(MOXEL_GetError(), 493);
    CHECK(strstr(client_errors, "M0496") != NULL);
    /* The nested program ran; nothing of the outer code after it did. */
    CHECK(strstr(client_output, "inner") != NULL);
    CHECK(blank_after(client_output, "inner"));
    /* The new program's variables are as it left them: x did not gain 1 in
       every element, and z (at m's place) not 1 in its real parts. */
    CHECK(holds(ws, "x", inner_x, 6));
    CHECK(holds(ws, "z", inner_z, 8));
    CHECK_INT(MOXEL_GetDouble(ws, &m, "m"), 470);
    /* The outer handle names globals that are gone. */
    CHECK_INT(MOXEL_Execute(outer), 496);
    MOXEL_FreeProgram(outer);
}

static void run_that_keeps_the_globals_goes_on(WorkspaceHandle_t *ws, const char *outer_path) {
    /* A source file of directives alone compiles into the workspace as it
       stands, loading nothing. */
    FILE *f = fopen("directives.src", "w");
    double x = 0, m = 0;
    ProgramHandle_t *outer;
    CHECK(f != NULL);
    if (f == NULL) return;
    fputs("#define ONLY 1\n", f);
    fclose(f);
    outer = MOXEL_LoadProgram(ws, outer_path);
    CHECK(outer != NULL);
    if (outer == NULL) return;
    CHECK_INT(set_name(ws, "./directives.src"), 0);
    client_clear_hooks_text();
    CHECK_INT(MOXEL_Execute(outer), 0);
    CHECK_TEXT(client_errors, "");
    CHECK_INT(MOXEL_GetDouble(ws, &x, "x"), 0);
    CHECK_INT(MOXEL_GetDouble(ws, &m, "m"), 0);
    CHECK(x == 2.0);
    CHECK(m == 11.0);
    /* The same program handle runs again. */
    CHECK_INT(MOXEL_Execute(outer), 0);
    MOXEL_FreeProgram(outer);
}

int main(int argc, char **argv) {
    WorkspaceHandle_t *ws = client_start(argc, argv, "nested");
    if (argc != 4) {
        fprintf(stderr, "usage: %s HOME OUTER.mxc INNER.mxc\n", argv[0]);
        return 2;
    }
    run_that_keeps_the_globals_goes_on(ws, argv[2]);
    loading_run_ends_the_outer_run(ws, argv[2], argv[3]);
    return client_finish(ws);
}
