/* A C client of the installed engine: initialises it with the installed
   home, loads a program that computes r = a' + b, puts a (2 x 3) and b,
   runs it and checks r against its own transpose. Exit status 0 when all
   is right. Usage: client HOME PROGRAM */
#include <moxel.h>
#include <stdio.h>

static int failed(const char *what, int number) {
    char text[128];
    fprintf(stderr, "client: %s failed: %d %s\n", what, number, MOXEL_ErrorText(text, number));
    return 1;
}

int main(int argc, char **argv) {
    static const double a[6] = {1, 2, 3, 4, 5, 6}; /* 2 x 3, row by row */
    const double b = 10;
    WorkspaceHandle_t *ws;
    ProgramHandle_t *program;
    Matrix_t *m, *r;
    int n, i, j, wrong = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: client HOME PROGRAM\n");
        return 2;
    }
    MOXEL_ProcessInit();
    if ((n = MOXEL_SetHome(argv[1])) != 0) return failed("MOXEL_SetHome", n);
    if ((n = MOXEL_Initialize()) != 0) return failed("MOXEL_Initialize", n);
    ws = MOXEL_CreateWorkspace("client");
    if (ws == NULL) return failed("MOXEL_CreateWorkspace", MOXEL_GetError());
    program = MOXEL_LoadProgram(ws, argv[2]);
    if (program == NULL) return failed("MOXEL_LoadProgram", MOXEL_GetError());

    m = MOXEL_MakeMatrix(2, 3, a);
    if (m == NULL) return failed("MOXEL_MakeMatrix", MOXEL_GetError());
    if ((n = MOXEL_CopyMatrixToGlobal(ws, m, "a")) != 0) return failed("MOXEL_CopyMatrixToGlobal", n);
    MOXEL_FreeMatrix(m);
    if ((n = MOXEL_PutDouble(ws, b, "b")) != 0) return failed("MOXEL_PutDouble", n);
    if ((n = MOXEL_Execute(program)) != 0) return failed("MOXEL_Execute", n);

    r = MOXEL_GetMatrix(ws, "r");
    if (r == NULL) return failed("MOXEL_GetMatrix", MOXEL_GetError());
    if (r->rows != 3 || r->cols != 2 || r->is_complex != 0) {
        fprintf(stderr, "client: r is %llu x %llu, complex %d\n", (unsigned long long)r->rows,
                (unsigned long long)r->cols, (int)r->is_complex);
        return 1;
    }
    /* r[i, j] = a[j, i] + b; small integers, so exactly. */
    for (i = 0; i < 3; ++i)
        for (j = 0; j < 2; ++j)
            if (r->data[i * 2 + j] != a[j * 3 + i] + b) {
                fprintf(stderr, "client: r[%d,%d] = %g, not %g\n", i + 1, j + 1, r->data[i * 2 + j], a[j * 3 + i] + b);
                wrong = 1;
            }
    MOXEL_FreeMatrix(r);
    MOXEL_FreeProgram(program);
    MOXEL_FreeWorkspace(ws);
    MOXEL_Shutdown();
    MOXEL_ProcessCleanup();
    if (!wrong) printf("client: r = a' + b as expected\n");
    return wrong;
}
