/* What the C clients of the embedding interface share: checks that count
   their failures, the output and error hooks caught in buffers, and the
   engine started from a home the way a client starts it. The clients see
   moxel.h and the C library alone. Each runs in a directory of its own
   (run_client.sh), its current directory, where it may write files. */
#ifndef MOXEL_TEST_CLIENT_H
#define MOXEL_TEST_CLIENT_H

#include <moxel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int client_failures = 0;

#define CHECK(condition)                                                                     \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            ++client_failures;                                                               \
        }                                                                                    \
    } while (0)

/* Two numbers that must be equal, both shown when they are not. */
#define CHECK_INT(actual, expected)                                                          \
    do {                                                                                     \
        const long long got_ = (long long)(actual), want_ = (long long)(expected);           \
        if (got_ != want_) {                                                                 \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__,        \
                    #actual, got_, want_);                                                   \
            ++client_failures;                                                               \
        }                                                                                    \
    } while (0)

#define CHECK_TEXT(actual, expected)                                                         \
    do {                                                                                     \
        const char *got_ = (actual), *want_ = (expected);                                    \
        if (got_ == NULL || strcmp(got_, want_) != 0) {                                      \
            fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__,    \
                    #actual, got_ != NULL ? got_ : "(null)", want_);                         \
            ++client_failures;                                                               \
        }                                                                                    \
    } while (0)

/* What the engine wrote through the hooks of the client's main thread. */
static char client_output[1 << 16];
static char client_errors[1 << 16];

static void client_append(char *buffer, const char *text) {
    const size_t used = strlen(buffer), room = (1 << 16) - 1 - used;
    strncat(buffer, text, room);
}
static void client_catch_output(const char *text) { client_append(client_output, text); }
static void client_catch_errors(const char *text) { client_append(client_errors, text); }
static void client_clear_hooks_text(void) {
    client_output[0] = '\0';
    client_errors[0] = '\0';
}

/* Process set-up, the home of argv[1], initialisation and one workspace,
   with both text hooks caught; the end of the client when any step fails. */
static WorkspaceHandle_t *client_start(int argc, char **argv, const char *workspace_name) {
    WorkspaceHandle_t *ws;
    int n;
    if (argc < 2) {
        fprintf(stderr, "usage: %s HOME [FILES...]\n", argv[0]);
        exit(2);
    }
    MOXEL_ProcessInit();
    if ((n = MOXEL_SetHome(argv[1])) != 0 || (n = MOXEL_Initialize()) != 0) {
        fprintf(stderr, "%s: the engine did not start: %d\n", argv[0], n);
        exit(1);
    }
    MOXEL_SetOutputHook(client_catch_output);
    MOXEL_SetErrorHook(client_catch_errors);
    ws = MOXEL_CreateWorkspace(workspace_name);
    if (ws == NULL) {
        fprintf(stderr, "%s: no workspace: %d\n", argv[0], MOXEL_GetError());
        exit(1);
    }
    return ws;
}

/* The client's status: 0 when every check held. */
static int client_finish(WorkspaceHandle_t *ws) {
    MOXEL_FreeWorkspace(ws);
    MOXEL_Shutdown();
    MOXEL_ProcessCleanup();
    if (client_failures != 0) {
        fprintf(stderr, "%d check(s) failed\nengine output:\n%s\nengine errors:\n%s\n", client_failures,
                client_output, client_errors);
        return 1;
    }
    return 0;
}

#endif
