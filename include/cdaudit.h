/*
 * cdaudit.h - the C interface of cdaudit.dll, the CD audit component.
 *
 * Call order: MRVStartup first (it reads the capture folder from the registry
 * and checks free space), then MorvoStartListener with your callback. The
 * library then turns every capture the driver leaves into an ISOXML report in
 * the capture folder and calls you back with its name.
 *
 * Every function uses the C calling convention and returns a 32-bit int.
 * Texts are zero-terminated 8-bit text in the system's ANSI code page. The
 * same header serves the 32-bit and the 64-bit DLL: x64 has one calling
 * convention, so __cdecl is ignored there, and every length stays an int.
 *
 * Exceptions: none leaves the library. A C++ exception can't pass through a
 * host built by another compiler, so exhausted memory, too, ends a call with
 * its failure value and ERROR_NOT_ENOUGH_MEMORY (not with an exception, as
 * earlier releases did); the listener thread never lets one escape either.
 *
 * Reasons: a function that fails leaves the reason in GetLastError():
 *   ERROR_NOT_READY            MRVStartup has not prepared the capture folder
 *                              (MRVStartup itself: the folder is not ready;
 *                              its message says why)
 *   ERROR_INSUFFICIENT_BUFFER  MRVStartup: messageSize below
 *                              CDAUDIT_STARTUP_MESSAGE_SIZE
 *   ERROR_INVALID_NAME         the name is no report's: not a bare file name
 *                              of the capture folder, not ending in "xml", a
 *                              temporary file's, or a folder or link
 *   ERROR_FILE_NOT_FOUND       no such report
 *   ERROR_SHARING_VIOLATION    the report is held by another (its writer, a
 *                              load or a deletion running at the same time)
 *   ERROR_FILE_TOO_LARGE       the report (or its Base64 form) is too large
 *                              to hand out as one block with an int length
 *   ERROR_ALREADY_EXISTS       MorvoStartListener: a listener exists
 *   ERROR_POSSIBLE_DEADLOCK    MorvoProcessNewISOImage from inside the callback
 *   ERROR_NOT_ENOUGH_MEMORY    memory ran out
 *   ERROR_INTERNAL_ERROR       an exception thrown by the host's callback
 * and otherwise the system's own reason (e.g. ERROR_ACCESS_DENIED, or
 * ERROR_PATH_NOT_FOUND when the capture folder can't be walked).
 *
 * Unloading: the host may FreeLibrary the DLL right after MorvoStopListener.
 * The listener thread holds its own reference to the DLL and releases it as
 * its last act, once the sweep it may be running is over: only then is the
 * DLL gone from the process. The callback is not called after that sweep.
 */
#ifndef CDAUDIT_H
#define CDAUDIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hosts import the functions; the library's own code defines CDAUDIT_API
   empty (its .def file names the exports). */
#ifndef CDAUDIT_API
#define CDAUDIT_API __declspec(dllimport)
#endif

/* Size of the message buffer MRVStartup needs. */
#define CDAUDIT_STARTUP_MESSAGE_SIZE 256

/* Status codes passed to the report callback. */
#define CDAUDIT_STATUS_HANDLED 0      /* report made; the capture deleted or kept (ISOSave) */
#define CDAUDIT_STATUS_NOT_DELETED 2  /* report made; the disc image stays (or is kept aside) */
#define CDAUDIT_STATUS_NO_FREE_NAME 3 /* capture not reported this sweep; left untouched */

/*
 * The host's callback. reportName is a bare file name in the capture folder,
 * valid only during the call: copy it if you need it later. Status 0 and 2
 * name a report file that exists when the callback runs. The callback runs on
 * the sweeping thread (the listener's, or yours for a direct sweep); while it
 * runs, no further capture is processed.
 */
typedef void(__cdecl* ReportCallback)(int status, const char* reportName);

/*
 * Prepares CD audit. message must hold at least CDAUDIT_STARTUP_MESSAGE_SIZE
 * bytes; on 0 it holds the reason (unless messageSize was too small).
 * Returns 1 when the capture folder is ready and has enough free space.
 */
CDAUDIT_API int __cdecl MRVStartup(char* message, int messageSize);

/*
 * Stores the callback and starts the listener thread, which sweeps the
 * capture folder each time the capture driver signals. Returns 1 when
 * started; 0 when a listener already exists (the first callback stays).
 */
CDAUDIT_API int __cdecl MorvoStartListener(ReportCallback callback);

/*
 * Asks the listener to stop and returns at once (always 0). The thread ends
 * after the sweep it may be running; until then MorvoStartListener returns 0.
 * The callback stays stored. The host may unload the DLL right after this
 * call: its callback must stay callable until the DLL is gone (see above).
 */
CDAUDIT_API int __cdecl MorvoStopListener(void);

/*
 * One sweep of the capture folder on the calling thread. Returns 1 when the
 * folder could be walked, 0 otherwise (folder missing, start-up not done).
 * Sweeps never overlap: a call waits for a running sweep to finish (a call
 * from inside the callback returns 0 instead of waiting for itself). It
 * notifies only a callback stored by an earlier MorvoStartListener (a stop
 * keeps it stored); with none, captures are handled and nobody is told.
 */
CDAUDIT_API int __cdecl MorvoProcessNewISOImage(void);

/*
 * Hands out a report's text, as stored (encodeBase64 == 0) or in Base64 with
 * 64-character CRLF lines. reportName must be a bare file name of the capture
 * folder ending in "xml". On 1, *textOut is a GMEM_FIXED block holding *lengthOut bytes and a
 * final zero: it is yours, release it with GlobalFree. On 0 nothing is handed
 * out and both out-parameters are untouched.
 */
CDAUDIT_API int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                        int* lengthOut);

/* Deletes a report (a bare file name of the capture folder ending in "xml").
   Non-zero when deleted. Captures, kept images and temporary files are
   refused (ERROR_INVALID_NAME). */
CDAUDIT_API int __cdecl MorvoDeleteISOXML(const char* reportName);

#ifdef __cplusplus
}
#endif

#endif /* CDAUDIT_H */
