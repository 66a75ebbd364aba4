/* MOXEL embedding interface: the one header a front end includes to drive
   the engine. Functions carry the MOXEL_ prefix, records the _t suffix.
   Status functions return 0 or an engine error number. */
#ifndef MOXEL_H
#define MOXEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WorkspaceHandle_t WorkspaceHandle_t;
typedef struct ProgramHandle_t ProgramHandle_t;

/* Front-end hooks, installed per thread. */
typedef void (*MOXEL_TextHook)(const char *text);
typedef void (*MOXEL_FlushHook)(void);
typedef int (*MOXEL_InputStringHook)(char *buffer, int size);
typedef int (*MOXEL_KeyHook)(void);

/* Process set-up: MOXEL_ProcessInit first, on the thread that will call
   MOXEL_Initialize; MOXEL_ProcessCleanup last. Both return 0.
   MOXEL_ProcessInit sets the engine log to its defaults (standard error and
   the file "mteng.<pid>.log" in the user's own folder of $TMPDIR, see
   MOXEL_GetPrivateFileName) and gives the calling thread the default
   output, error and line-input hooks (standard output, standard error,
   standard input); its other hooks stay as they are. A further call, at
   any time, does all of that again: the log file and stream that
   MOXEL_SetLogFile and MOXEL_SetLogStream gave the whole process go back
   to the defaults, and so do the calling thread's three hooks, also from
   inside a hook, where the rest of that run's output then goes to
   standard output. */
int MOXEL_ProcessInit(void);
int MOXEL_ProcessCleanup(void);

/* OpenBLAS starts its worker threads as it is loaded, before main, each
   with a 128 MiB buffer; under an address-space limit (ulimit -v) that
   cannot hold them they wait for memory for ever and the process never
   ends. MOXEL_FitBlasThreads takes a count that keeps BLAS within half of
   what the limit leaves, between 1 and the processors this process may
   use, and when OpenBLAS would start more threads than that (the count of
   OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or OMP_NUM_THREADS, or one per
   processor where none of them gives a count above 0) runs the program
   again at once with OPENBLAS_NUM_THREADS set to it: a count of the
   user's own that the limit holds stands; under a limit the heap also
   keeps to one arena (each further one takes 64 MiB of address space as
   a thread first allocates from it). MOXEL_FitBlasThreadsBeside
   first keeps `reserved` bytes of what the limit leaves for the program's
   own needs (a GUI's). They must run before OpenBLAS is loaded: a program
   (not a library) expands MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD (or
   MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(reserved)) once at file scope,
   which calls it from the program's preinit array with the arguments and
   environment the dynamic loader gives, ahead of every library's
   initialiser. Sanitizer builds, whose runtimes start there too, leave it
   out. */
void MOXEL_FitBlasThreads(int argc, char **argv, char **envp);
void MOXEL_FitBlasThreadsBeside(int argc, char **argv, char **envp, uint64_t reserved);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(reserved)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(reserved)
#endif
#endif
#ifndef MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE
#define MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(reserved)                                       \
    static void moxel_fit_blas_threads_(int argc, char **argv, char **envp) {                     \
        MOXEL_FitBlasThreadsBeside(argc, argv, envp, (reserved));                                  \
    }                                                                                              \
    __attribute__((section(".preinit_array"), used)) static void (*const moxel_fit_blas_entry_)( \
        int, char **, char **) = moxel_fit_blas_threads_;
#endif
#define MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(0)

/* The address space this process may still map under its limit (ulimit
   -v): 1 with the bytes the limit leaves beyond what the process uses in
   *room (0 when none are left), 0 without a limit. */
int MOXEL_AddressSpaceRoom(uint64_t *room);

/* The calling thread's last error number; MOXEL_SetError returns the
   number it replaced. Every failing entry point stores the number it gives
   there (a status it returns, or the reason for a NULL result); a call that
   succeeds leaves it as it was. MOXEL_TranslateFile and MOXEL_NormalizePath,
   which return a count and a flag, store the number of the reason (see
   them). MOXEL_SetLogFile, MOXEL_Initialize, MOXEL_RunProgramInWorkspace
   and MOXEL_RunWorkspace only return theirs; MOXEL_OpenLogFile and
   MOXEL_RemoveLogFile give -1 and leave it alone. */
int MOXEL_SetError(int code);
int MOXEL_GetError(void);

/* Hook setters store the function (or NULL) for the calling thread only.
   A hook runs inside the engine call that called it, on its thread, and may
   call back into the engine:
   - calls that only look (the global getters other than the AndClear
     forms, MOXEL_GetSymbolType, MOXEL_GetSetting and the other services
     that read, MOXEL_CopyGlobal out of a workspace) work on every
     workspace, the running one too, under the lock its run already holds;
   - calls that would change or free a workspace or program that a run or
     call on this thread holds fail at once with 217 (as the last error)
     and change nothing: stores into its globals, the AndClear getters,
     loads and compiles into it, MOXEL_SetSetting, MOXEL_SetWorkDir, runs
     and procedure calls of its programs (runs of programs compiled for a
     read-only run excepted), the element-wise switches, MOXEL_FreeProgram
     and MOXEL_FreeWorkspace; the statement running under the hook still
     uses those values;
   - on a language thread (threadbegin), calls into a workspace or program
     that its starting thread holds (the run that started it, and any run
     that run sits in through a hook), or that the starters of that thread
     hold in turn, fail at once with 217 (as the last error) and touch
     nothing, reads too: that run goes on beside the thread or waits for
     it, holding them to its end. Only where the run holds its workspace
     and program for reading alone (a program compiled for a read-only
     run) do the calls that only look work there;
   - calls on other workspaces and their programs work as anywhere;
   - MOXEL_GetWorkspaceName and MOXEL_SetWorkspaceName take no handle lock
     (the names have a lock of their own, which a run holds only while it
     reads a name): they work from every hook and on language threads, on
     the running workspace too. */
int MOXEL_SetOutputHook(MOXEL_TextHook hook);
int MOXEL_SetErrorHook(MOXEL_TextHook hook);
int MOXEL_SetFlushHook(MOXEL_FlushHook hook);
int MOXEL_SetInputStringHook(MOXEL_InputStringHook hook);
int MOXEL_SetInputCharHook(MOXEL_KeyHook hook);
int MOXEL_SetInputCharWaitHook(MOXEL_KeyHook hook);
int MOXEL_SetInputCheckHook(MOXEL_KeyHook hook);
/* The cursor hook returns (line << 16) + column. */
int MOXEL_SetCursorPosHook(MOXEL_KeyHook hook);
MOXEL_TextHook MOXEL_GetOutputHook(void);
MOXEL_TextHook MOXEL_GetErrorHook(void);
void MOXEL_Output(const char *text);
void MOXEL_ErrorOutput(const char *text);
int MOXEL_InputString(char *buffer, int size);

/* Blocks that pass between client and engine in either direction. */
void *MOXEL_Malloc(size_t size);
void MOXEL_Free(void *block);

/* Engine log. mode "w" starts the file afresh, anything else appends.
   MOXEL_GetLogFile fills a buffer of at least 1024 characters and returns
   NULL when file logging is off. */
int MOXEL_SetLogFile(const char *path, const char *mode);
char *MOXEL_GetLogFile(char *buffer);
void MOXEL_SetLogStream(FILE *stream);
FILE *MOXEL_GetLogStream(void);

/* Home directory (buffers of 1024 characters; the variable name 128). */
void MOXEL_GetHomeVar(char *buffer);
int MOXEL_SetHomeVar(const char *name);
void MOXEL_GetHome(char *buffer);
int MOXEL_SetHome(const char *directory);

int MOXEL_Initialize(void);
void MOXEL_Shutdown(void);
/* Answers KERNEL_VERSION, KERNEL_RELEASE, KERNEL_TYPE and the home variable
   name into a buffer of 1024 characters; 0, 471 or 472. */
int MOXEL_GetProperty(char *buffer, const char *key);
double MOXEL_GetMissing(void);
int MOXEL_IsMissing(double x);

/* Workspaces. Names are at most 1023 characters; buffers hold 1024. The
   name functions work from hooks and language threads (see the hooks). */
WorkspaceHandle_t *MOXEL_CreateWorkspace(const char *name);
void MOXEL_FreeWorkspace(WorkspaceHandle_t *handle);
void MOXEL_GetWorkspaceName(WorkspaceHandle_t *handle, char *buffer);
void MOXEL_SetWorkspaceName(WorkspaceHandle_t *handle, const char *name);

/* Programs: load, run and free. A program handle must be freed before its
   workspace. Handle results are NULL on failure, with the number in the
   calling thread's last error.
   Loading a program replaces its workspace's globals (also when the load
   fails half way), and so does the new statement of a run: every program
   of the workspace made before that is stale from then on, as its code
   names globals that are gone. A run of a stale program (the Execute
   calls, MOXEL_CallProc, a debug session) fails with 496 and changes
   nothing; free it and load the program again for a handle that runs. The
   run statement in place (not nested) loads into its own program, whose
   handle stays current. A nested run statement that loads a compiled
   program (or otherwise replaces the globals) makes the running program
   stale as well: its code would name the new program's variables by their
   places, so that run ends after the nested one with 496 (the Execute call
   gives 493), the globals as the nested program left them. */
typedef struct ArgList_t ArgList_t;

ProgramHandle_t *MOXEL_LoadProgram(WorkspaceHandle_t *workspace, const char *path);
/* The image is a whole compiled program file held in memory, length bytes. */
ProgramHandle_t *MOXEL_LoadProgramFromMemory(WorkspaceHandle_t *workspace, const void *image,
                                             size_t length);
/* A new workspace named by the program file's stored source name, holding
   the file's globals. */
WorkspaceHandle_t *MOXEL_LoadWorkspace(const char *path);
/* 0, 493 (the run failed), 495, 496 (also a stale program) or 530 (stopped
   on request); 217 from a hook of a run on the same workspace. */
int MOXEL_Execute(ProgramHandle_t *program);
/* As MOXEL_Execute; a NULL target gives 566. */
int MOXEL_ExecuteProfiled(ProgramHandle_t *program, const char *target, int unused);
int MOXEL_ExecuteProfile(ProgramHandle_t *program, const char *target);
/* Runs the program and returns the values it leaves as a new list. */
ArgList_t *MOXEL_ExecuteExpression(ProgramHandle_t *program);
void MOXEL_FreeProgram(ProgramHandle_t *program);
void MOXEL_SetElementwiseMode(ProgramHandle_t *program);
void MOXEL_ClearElementwiseMode(ProgramHandle_t *program);
/* A workspace's stored program cannot be run here: 421 (or 495, 496, 217). */
int MOXEL_RunProgramInWorkspace(ProgramHandle_t *program, int unused);
int MOXEL_RunWorkspace(WorkspaceHandle_t *workspace);

/* Source text cannot be compiled by this engine: every ordinary statement
   is reported as 455, and these then return NULL with 511 "Program compile
   failed" as the last error; so does a NULL text, file name or
   expression. */
ProgramHandle_t *MOXEL_CompileFile(WorkspaceHandle_t *workspace, const char *path,
                                   int readonly_compile, int readonly_run);
ProgramHandle_t *MOXEL_CompileString(WorkspaceHandle_t *workspace, const char *text,
                                     int readonly_compile, int readonly_run);
ProgramHandle_t *MOXEL_CompileStringViaFile(WorkspaceHandle_t *workspace, const char *text,
                                            int readonly_compile, int readonly_run);
ProgramHandle_t *MOXEL_CompileExpression(WorkspaceHandle_t *workspace, const char *expression,
                                         int readonly_compile, int readonly_run);
/* Translates the data loops of the source file into the target file,
   sending one line per error to the calling thread's error hook: 0, or the
   number of errors, with the number of the first one (87 "Couldn't open"
   for a file that cannot be opened, or a NULL name) as the last error. */
int MOXEL_TranslateFile(const char *target, const char *source);

/* Value descriptors. Data blocks have the engine's own layout and live on
   the engine's heap (MOXEL_Malloc / MOXEL_Free). A freeable descriptor owns
   its block; a descriptor that is not freeable only looks at it. */
typedef struct Matrix_t {
    double *data;            /* rows x cols row by row; complex: all real parts,
                                then all imaginary parts */
    uint64_t rows;           /* 0: the empty matrix */
    uint64_t cols;
    int32_t is_complex;
    int32_t freeable;
} Matrix_t;

typedef struct Array_t {
    double *block;           /* dims orders, then count elements (complex:
                                count real parts, then count imaginary parts) */
    uint64_t dims;           /* 0: the empty array */
    uint64_t count;
    int32_t is_complex;
    int32_t freeable;
} Array_t;

typedef struct String_t {
    char *data;              /* the text and its NUL */
    uint64_t length;         /* bytes including the NUL */
    int32_t freeable;
} String_t;

typedef struct StringElement_t {
    uint64_t offset;         /* from the start of the pool */
    uint64_t length;         /* bytes including the NUL */
} StringElement_t;

typedef struct StringArray_t {
    void *block;             /* rows x cols StringElement_t, then the pool */
    uint64_t rows;
    uint64_t cols;
    uint64_t words;          /* block size in 8-byte words */
    uint64_t table_bytes;    /* rows x cols x 16: where the pool starts */
    int32_t freeable;
} StringArray_t;

/* A view of a global's own elements, valid while the global keeps its value. */
typedef struct MatrixInfo_t {
    uint64_t rows;
    uint64_t cols;
    int32_t is_complex;
    double *data;
} MatrixInfo_t;

/* Argument and result lists. Items are numbered from 1. */
enum {
    MOXEL_ARG_EMPTY = 0,
    MOXEL_ARG_MATRIX = 6,
    MOXEL_ARG_STRING = 13,
    MOXEL_ARG_STRING_ARRAY = 15,
    MOXEL_ARG_SCALAR = 16,
    MOXEL_ARG_ARRAY = 17
};

typedef struct ArgItem_t {
    int32_t type;
    uint64_t rows;           /* matrix or string array rows; array dimensions */
    uint64_t cols;
    int32_t is_complex;
    uint64_t length;         /* string bytes including the NUL */
    void *data;
    double scalar;
    uint64_t words;          /* data block size in 8-byte words */
    int32_t owned;           /* 1: data is released with the item */
} ArgItem_t;

struct ArgList_t {
    int32_t count;
    ArgItem_t *items;        /* items[0] is item number 1 */
};

ArgList_t *MOXEL_CreateArgList(void);
void MOXEL_FreeArgList(ArgList_t *list);
/* Item operations. Placing operations take item number 0 to append a new
   item and return 0 or the error number; getters return NULL with the number
   in the last error. Move forms consume the descriptor; AndClear getters
   hand the item's block over and leave the item empty. */
int MOXEL_GetArgType(ArgList_t *list, int n);   /* -1: no such item (94) */
int MOXEL_DeleteArg(ArgList_t *list, int n);
int MOXEL_InsertArg(ArgList_t *list, int n);    /* the new item's number, or -1 */
int MOXEL_PutDoubleInArg(ArgList_t *list, double value, int n);
int MOXEL_MoveMatrixToArg(ArgList_t *list, struct Matrix_t *matrix, int n);
int MOXEL_CopyMatrixToArg(ArgList_t *list, struct Matrix_t *matrix, int n);
int MOXEL_MoveArrayToArg(ArgList_t *list, struct Array_t *array, int n);
int MOXEL_CopyArrayToArg(ArgList_t *list, struct Array_t *array, int n);
int MOXEL_MoveStringToArg(ArgList_t *list, struct String_t *string, int n);
int MOXEL_CopyStringToArg(ArgList_t *list, struct String_t *string, int n);
int MOXEL_MoveStringArrayToArg(ArgList_t *list, struct StringArray_t *array, int n);
int MOXEL_CopyStringArrayToArg(ArgList_t *list, struct StringArray_t *array, int n);
int MOXEL_MoveArg(ArgList_t *target, int n, ArgList_t *source, int m);
int MOXEL_CopyArg(ArgList_t *target, int n, ArgList_t *source, int m);
struct Matrix_t *MOXEL_GetArgMatrix(ArgList_t *list, int n);
struct Matrix_t *MOXEL_GetArgMatrixAndClear(ArgList_t *list, int n);
struct Array_t *MOXEL_GetArgArray(ArgList_t *list, int n);
struct Array_t *MOXEL_GetArgArrayAndClear(ArgList_t *list, int n);
struct String_t *MOXEL_GetArgString(ArgList_t *list, int n);
struct String_t *MOXEL_GetArgStringAndClear(ArgList_t *list, int n);
struct StringArray_t *MOXEL_GetArgStringArray(ArgList_t *list, int n);
struct StringArray_t *MOXEL_GetArgStringArrayAndClear(ArgList_t *list, int n);
/* Calls a procedure of the program by name with the list's items as its
   arguments (none: no arguments) and returns a new list of its results, or
   NULL (298, 478, 470, 493, 530, 30, 495, 496, 217). The FreeArgs form
   consumes the argument list once the call has run; a call refused before
   it runs leaves the list with the caller. Once a call has run (whatever
   its outcome), the program's main code does not run again: an end of code
   is written over its first word, and every later run of the handle ends
   at once (MOXEL_Execute with 0, MOXEL_ExecuteExpression with an empty
   list, a debug session before its first line). */
ArgList_t *MOXEL_CallProc(ProgramHandle_t *program, const char *name, ArgList_t *args);
ArgList_t *MOXEL_CallProcFreeArgs(ProgramHandle_t *program, const char *name, ArgList_t *args);

/* Constructors: NULL when memory runs out (last error 30), when a size does
   not fit in memory (30) or when a NULL pointer stands for data that a
   nonzero size needs (471). Two NULL pointers stand for data of another
   layout instead: MOXEL_MakeComplexMatrix and MOXEL_MakeComplexArray with
   a NULL imaginary part read the real array as (real, imaginary) pairs,
   element by element, and split them (1 x 2 from {1, 2, 3, 4} holds the
   real parts 1, 3 and the imaginary parts 2, 4); MOXEL_MakeArray and
   MOXEL_MakeComplexArray with NULL orders read the dims orders from the
   front of the data, the elements after them. */
Matrix_t *MOXEL_MakeMatrix(uint64_t rows, uint64_t cols, const double *data);
Matrix_t *MOXEL_MakeMatrixRef(uint64_t rows, uint64_t cols, double *data);
Matrix_t *MOXEL_MakeComplexMatrix(uint64_t rows, uint64_t cols, const double *real,
                                  const double *imag);
Matrix_t *MOXEL_MakeComplexMatrixRef(uint64_t rows, uint64_t cols, double *data);
Array_t *MOXEL_MakeArray(uint64_t dims, const double *orders, const double *data);
Array_t *MOXEL_MakeArrayRef(uint64_t dims, double *block);
Array_t *MOXEL_MakeComplexArray(uint64_t dims, const double *orders, const double *real,
                                const double *imag);
Array_t *MOXEL_MakeComplexArrayRef(uint64_t dims, double *block);
String_t *MOXEL_MakeStringN(const char *bytes, uint64_t length);
String_t *MOXEL_MakeString(const char *text);
String_t *MOXEL_MakeStringRefN(char *text, uint64_t length);
String_t *MOXEL_MakeStringRef(char *text);
StringArray_t *MOXEL_MakeStringArray(uint64_t rows, uint64_t cols, const char *const *texts);
StringArray_t *MOXEL_MakeStringArrayN(uint64_t rows, uint64_t cols, const char *const *buffers,
                                      const uint64_t *lengths);
/* Empty records for the client to fill: every field zero (no block, not
   freeable). A client that puts in a block from MOXEL_Malloc and sets
   freeable hands the block to the record: MOXEL_FreeMatrix and its siblings
   release it with the record, a move form adopts it. NULL with last error
   30 when memory runs out. */
Matrix_t *MOXEL_NewMatrix(void);
Array_t *MOXEL_NewArray(void);
String_t *MOXEL_NewString(void);
StringArray_t *MOXEL_NewStringArray(void);
void MOXEL_FreeMatrix(Matrix_t *matrix);
void MOXEL_FreeArray(Array_t *array);
void MOXEL_FreeString(String_t *string);
void MOXEL_FreeStringArray(StringArray_t *array);

/* Globals in and out. Names are at most 32 characters. Move forms consume
   the descriptor and adopt its block when it is freeable; copy forms leave
   the descriptor with the caller. AndClear getters hand the global's block
   to the caller and leave the global cleared. */
int MOXEL_GetSymbolType(WorkspaceHandle_t *workspace, const char *name);
int MOXEL_AssignFreeableMatrix(WorkspaceHandle_t *workspace, uint64_t rows, uint64_t cols,
                               int is_complex, double *data, const char *name);
int MOXEL_AssignFreeableArray(WorkspaceHandle_t *workspace, uint64_t dims, int is_complex,
                              double *block, const char *name);
int MOXEL_PutDouble(WorkspaceHandle_t *workspace, double value, const char *name);
int MOXEL_GetDouble(WorkspaceHandle_t *workspace, double *out, const char *name);
int MOXEL_GetMatrixInfo(WorkspaceHandle_t *workspace, MatrixInfo_t *out, const char *name);
Matrix_t *MOXEL_GetMatrix(WorkspaceHandle_t *workspace, const char *name);
Matrix_t *MOXEL_GetMatrixAndClear(WorkspaceHandle_t *workspace, const char *name);
Array_t *MOXEL_GetArray(WorkspaceHandle_t *workspace, const char *name);
Array_t *MOXEL_GetArrayAndClear(WorkspaceHandle_t *workspace, const char *name);
String_t *MOXEL_GetString(WorkspaceHandle_t *workspace, const char *name);
StringArray_t *MOXEL_GetStringArray(WorkspaceHandle_t *workspace, const char *name);
int MOXEL_MoveMatrixToGlobal(WorkspaceHandle_t *workspace, Matrix_t *matrix, const char *name);
int MOXEL_CopyMatrixToGlobal(WorkspaceHandle_t *workspace, Matrix_t *matrix, const char *name);
int MOXEL_MoveArrayToGlobal(WorkspaceHandle_t *workspace, Array_t *array, const char *name);
int MOXEL_CopyArrayToGlobal(WorkspaceHandle_t *workspace, Array_t *array, const char *name);
int MOXEL_MoveStringToGlobal(WorkspaceHandle_t *workspace, String_t *string, const char *name);
int MOXEL_CopyStringToGlobal(WorkspaceHandle_t *workspace, String_t *string, const char *name);
int MOXEL_MoveStringArrayToGlobal(WorkspaceHandle_t *workspace, StringArray_t *array,
                                  const char *name);
int MOXEL_CopyStringArrayToGlobal(WorkspaceHandle_t *workspace, StringArray_t *array,
                                  const char *name);
int MOXEL_CopyGlobal(WorkspaceHandle_t *target, const char *target_name, WorkspaceHandle_t *source,
                     const char *source_name);

/* Stop requests, per thread. A thread is named by its POSIX identity
   (pthread_self()). A run polls for requests for its own thread only; a
   request pending for any other thread costs it nothing.
   MOXEL_RequestStop: 0 filed, the earlier request's time when one is
   pending, -1 no memory, -2 engine not initialised. 0 names no thread: the
   request is filed, stops nothing and stays until it is cleared.
   MOXEL_ClearStop: removes the thread's request; 0 when one was removed or
   none was pending at all, 1 when others are pending but none for it. 0
   removes every request. */
long long MOXEL_RequestStop(unsigned long thread);
int MOXEL_ClearStop(unsigned long thread);

/* Services for a front end's start-up and command loop. Each returns 0 or
   an error number (495 for a bad workspace handle, 471 for a NULL pointer
   where text is needed). */
/* Finds a source file: the name as given, then along the workspace's
   source path ("src_path"); the path found replaces name, a buffer of 1024
   characters. 14 when nothing is found. */
int MOXEL_SearchSourcePath(WorkspaceHandle_t *workspace, char *name);
/* Creates a new, empty file named with the prefix in the workspace's
   temporary directory and writes its name into buffer (1024 characters);
   500 when no name could be made. The caller removes the file. */
int MOXEL_MakeTempFile(WorkspaceHandle_t *workspace, const char *prefix, char *buffer);
/* The name of a file in the user's own folder "moxel11-<uid>" (mode 0700,
   made when missing, refused when it is a link or another user's) of the
   workspace's temporary directory, or of $TMPDIR (else "/tmp") for a null
   workspace: where a front end keeps the files it names itself, so that no
   other user can plant one there. An empty name gives the folder, ending
   in '/'. 0, or 294 when the folder cannot be used (the engine log says
   why) or the name does not fit in size. */
int MOXEL_GetPrivateFileName(WorkspaceHandle_t *workspace, const char *name, char *buffer, size_t size);
/* Opens a log file (or another private file, such as a copy handed to a
   helper program) of the front end's own for appending, as the engine
   opens its own logs: never through a link at the name, never waiting on
   a FIFO; a file of the user's own folder is reached through the folder,
   checked as it is used; an entry there is taken only when it is a
   regular file of this user with no other name, a missing one is made
   with mode 0600. With next_free (for a name the front end chose itself),
   a name that such an entry has gives way to the first of the name
   followed by ".1" to ".99" that can be had, written into path (a buffer
   of size bytes). The descriptor, which the caller closes, with *made 1
   when this open made the file; -1 when no name could be had, with the
   reason in reason (reason_size bytes; null for none). */
int MOXEL_OpenLogFile(char *path, size_t size, int next_free, int *made, char *reason, size_t reason_size);
/* Removes a file as MOXEL_OpenLogFile reaches it: 0, or -1. */
int MOXEL_RemoveLogFile(const char *path);
/* Records the directory the front end has made current as the
   workspace's working directory; 13 for a name of 1024 characters or more. */
int MOXEL_SetWorkDir(WorkspaceHandle_t *workspace, const char *directory);
/* Workspace settings by their "mxrun.cfg" key, as text: switches "on" or
   "off", compiler_trace "off", "file", "line" or "symbol", numbers in
   decimal, paths as they stand, and the key "MOXELDIR" for the install
   directory. Set as the configuration file sets them: a switch takes every
   value and is on when the value holds the letters "on" anywhere, in lower
   case ("on", "none" and "bonus" are on; "ON", "1" and "junk" off), and
   compiler_trace takes a value that holds one of its words. Setting
   autodelete on turns autoload on as well; turning autoload off turns both
   off. MOXELDIR, maxglobals and maxlocals are read only (the install
   directory is found once, the tables are sized when the workspace is
   made): MOXEL_SetSetting gives 94 for every value of theirs. 472 for an unknown key, 94 for a value the key does not
   take (or a buffer too small for the value). */
int MOXEL_GetSetting(WorkspaceHandle_t *workspace, const char *key, char *buffer, size_t size);
int MOXEL_SetSetting(WorkspaceHandle_t *workspace, const char *key, const char *value);
/* The same read from a configuration file, without a workspace; 28 when
   the file cannot be read. */
int MOXEL_ReadSetting(const char *config_file, const char *key, char *buffer, size_t size);
/* 1 with the exit code when a run has asked the front end to end (the
   system statement), else 0. */
int MOXEL_GetQuitRequest(WorkspaceHandle_t *workspace, int *exit_code);
/* Appends text to the workspace's error-log file and passes it to the
   calling thread's error hook. */
int MOXEL_WriteErrorLog(WorkspaceHandle_t *workspace, const char *text);
/* Appends "\nSession: <date>\n\n" to the workspace's session log
   ("log_file"), when one is named. */
int MOXEL_WriteSessionHeader(WorkspaceHandle_t *workspace);

/* Makes a path absolute and canonical in place (a buffer of 1024); 0, or 1
   when the path is invalid (last error 13 "Invalid filename") or NULL
   (471). */
int MOXEL_NormalizePath(char *path);

/* Copies the message text of an engine error number into buffer, which
   holds at least 108 characters; returns buffer. A number outside the
   engine's range gives the empty text. */
char *MOXEL_ErrorText(char *buffer, int number);

#ifdef __cplusplus
}

/* Functions the engine calls by link-time name and each front-end program
   defines: the graph viewer, screen clearing, the cursor type and extra text
   windows. The engine carries weak defaults (no viewer, nothing to clear,
   cursor and window requests refused with 0). */
int show_graphic_file(const char *file, const char *viewer); /* 0 shown, 1 not */
void frontend_clear_screen();
int frontend_cursor_type(int mode);
int frontend_open_dos_window(const char *title, const double *attributes, int count);
void frontend_close_dos_windows();
#endif

#endif
