/* MOXEL embedding interface: the one header a front end includes to drive
   the engine. Functions carry the MOXEL_ prefix, records the _t suffix.
   Status functions return 0 or an engine error number. */
#ifndef MOXEL_H
#define MOXEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the message text of an engine error number into buffer, which
   holds at least 108 characters; returns buffer. A number outside the
   engine's range gives the empty text. */
char *MOXEL_ErrorText(char *buffer, int number);

#ifdef __cplusplus
}
#endif

#endif
