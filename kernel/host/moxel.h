/* MOXEL embedding interface: the one header a front end includes to drive
   the engine. Functions carry the MOXEL_ prefix, records the _t suffix.
   Status functions return 0 or an engine error number. */
#ifndef MOXEL_H
#define MOXEL_H

#include <stddef.h>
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
   MOXEL_Initialize; MOXEL_ProcessCleanup last. Both return 0. */
int MOXEL_ProcessInit(void);
int MOXEL_ProcessCleanup(void);

/* The calling thread's last error number; MOXEL_SetError returns the
   number it replaced. */
int MOXEL_SetError(int code);
int MOXEL_GetError(void);

/* Hook setters store the function (or NULL) for the calling thread only. */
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

/* Workspaces. Names are at most 1023 characters; buffers hold 1024. */
WorkspaceHandle_t *MOXEL_CreateWorkspace(const char *name);
void MOXEL_FreeWorkspace(WorkspaceHandle_t *handle);
void MOXEL_GetWorkspaceName(WorkspaceHandle_t *handle, char *buffer);
void MOXEL_SetWorkspaceName(WorkspaceHandle_t *handle, const char *name);

/* Stop requests, per thread. A thread is named by its POSIX identity
   (pthread_self()); 0 stands for every thread where a call allows it.
   MOXEL_RequestStop: 0 filed, the earlier request's time when one is
   pending, -1 no memory, -2 engine not initialised. */
long long MOXEL_RequestStop(unsigned long thread);
int MOXEL_ClearStop(unsigned long thread);

/* Makes a path absolute and canonical in place (a buffer of 1024); 0, or 1
   when the path is invalid. */
int MOXEL_NormalizePath(char *path);

/* Copies the message text of an engine error number into buffer, which
   holds at least 108 characters; returns buffer. A number outside the
   engine's range gives the empty text. */
char *MOXEL_ErrorText(char *buffer, int number);

#ifdef __cplusplus
}
#endif

#endif
