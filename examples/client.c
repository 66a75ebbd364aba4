/* A C client of the engine: puts a 2 x 3 matrix a and a number b into a
   workspace, runs a compiled program (build/examples/client.mxc computes
   r = a' + b) and prints r.

   Build and run against an installed engine:
     cc examples/client.c $(pkg-config --cflags --libs moxel) -o client
     ./client "$(pkg-config --variable=home moxel)" build/examples/client.mxc
   The first argument is the engine's home (MOXEL_SetHome); an engine
   installed under a private prefix also needs its library found at run
   time: LD_LIBRARY_PATH="$(pkg-config --variable=libdir moxel)", or link
   with -Wl,-rpath,"$(pkg-config --variable=libdir moxel)". */
#include <moxel.h>
#include <stdio.h>

/* Under an address-space limit (ulimit -v) the BLAS thread count is fitted
   before OpenBLAS starts its threads. */
MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD

static int failed(const char *what, int number) {
    char text[128];
    fprintf(stderr, "client: %s failed: %d %s\n", what, number, MOXEL_ErrorText(text, number));
    return 1;
}

int main(int argc, char **argv) {
    static const double a[6] = {1, 2, 3, 4, 5, 6}; /* 2 x 3, row by row */
    WorkspaceHandle_t *ws;
    ProgramHandle_t *program;
    Matrix_t *m;
    unsigned long long i, j;
    int n;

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
    if ((n = MOXEL_PutDouble(ws, 10, "b")) != 0) return failed("MOXEL_PutDouble", n);
    if ((n = MOXEL_Execute(program)) != 0) return failed("MOXEL_Execute", n);

    m = MOXEL_GetMatrix(ws, "r");
    if (m == NULL) return failed("MOXEL_GetMatrix", MOXEL_GetError());
    for (i = 0; i < m->rows; ++i) {
        for (j = 0; j < m->cols; ++j) printf(" %g", m->data[i * m->cols + j]);
        printf("\n");
    }
    MOXEL_FreeMatrix(m);
    MOXEL_FreeProgram(program);
    MOXEL_FreeWorkspace(ws);
    MOXEL_Shutdown();
    MOXEL_ProcessCleanup();
    return 0;
}
