#pragma once
/* The interface of the archive library librarlist.so: the entry points, records and codes
 * of the classic rar listing interface, which the preview binds by name at run time.
 * The library only lists (headers, never data) RAR 4 and RAR 5 archives.
 *
 * Differences a caller may notice, all inside what the interface allows:
 * - Names are UTF-8 in the narrow fields and UTF-32 in the wide ones; separators are "/";
 *   a directory's name has no trailing separator.
 * - Attributes are always in the form of host system 2: 0x10 directory, 0x20 file, 0x01
 *   read-only; HostOS is therefore 2.
 * - PackSize, FileCRC, Method and DictSize are 0 (the reader does not expose them); UnpVer
 *   is 29 for RAR 4 archives and 50 for RAR 5 ones.
 * - No comments are read: CmtState and CmtSize are always 0.
 * - RARProcessFile only skips; any other operation gives ERAR_UNKNOWN.
 * - The callback is never called while listing. */
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10
#define ERAR_NO_MEMORY 11
#define ERAR_BAD_DATA 12
#define ERAR_BAD_ARCHIVE 13
#define ERAR_UNKNOWN_FORMAT 14
#define ERAR_EOPEN 15
#define ERAR_ECREATE 16
#define ERAR_ECLOSE 17
#define ERAR_EREAD 18
#define ERAR_EWRITE 19
#define ERAR_SMALL_BUF 20
#define ERAR_UNKNOWN 21
#define ERAR_MISSING_PASSWORD 22

#define RAR_OM_LIST 0
#define RAR_OM_EXTRACT 1
#define RAR_OM_LIST_INCSPLIT 2

#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

/* Archive flags (RAROpenArchiveDataEx.Flags). */
#define ROADF_VOLUME 0x0001
#define ROADF_COMMENT 0x0002
#define ROADF_LOCK 0x0004
#define ROADF_SOLID 0x0008
#define ROADF_NEWNUMBERING 0x0010
#define ROADF_SIGNED 0x0020
#define ROADF_RECOVERY 0x0040
#define ROADF_ENCHEADERS 0x0080
#define ROADF_FIRSTVOLUME 0x0100

/* Entry flags (RARHeaderDataEx.Flags). */
#define RHDF_SPLITBEFORE 0x01
#define RHDF_SPLITAFTER 0x02
#define RHDF_ENCRYPTED 0x04
#define RHDF_SOLID 0x10
#define RHDF_DIRECTORY 0x20

/* Callback messages. */
#define UCM_CHANGEVOLUME 0
#define UCM_PROCESSDATA 1
#define UCM_NEEDPASSWORD 2

typedef void* RARHANDLE;
typedef intptr_t RARLPARAM;
typedef int (*UNRARCALLBACK)(unsigned int msg, RARLPARAM UserData, RARLPARAM P1, RARLPARAM P2);
typedef int (*CHANGEVOLPROC)(char* ArcName, int Mode);
typedef int (*PROCESSDATAPROC)(unsigned char* Addr, int Size);

struct RARHeaderData {
  char ArcName[260];
  char FileName[260];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int UnpSize;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime; /* DOS date (high word) and time (low word), local time */
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
};

struct RARHeaderDataEx {
  char ArcName[1024];
  wchar_t ArcNameW[1024];
  char FileName[1024];
  wchar_t FileNameW[1024];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime; /* DOS date (high word) and time (low word), local time */
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
  unsigned int DictSize;
  unsigned int HashType;
  char Hash[32];
  unsigned int RedirType;
  wchar_t* RedirName;
  unsigned int RedirNameSize;
  unsigned int DirTarget;
  unsigned int MtimeLow; /* 100 ns units since 1601-01-01 UTC */
  unsigned int MtimeHigh;
  unsigned int CtimeLow;
  unsigned int CtimeHigh;
  unsigned int AtimeLow;
  unsigned int AtimeHigh;
  unsigned int Reserved[988];
};

struct RAROpenArchiveData {
  char* ArcName;
  unsigned int OpenMode;
  unsigned int OpenResult;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
};

struct RAROpenArchiveDataEx {
  char* ArcName;
  wchar_t* ArcNameW; /* used when ArcName is null */
  unsigned int OpenMode;
  unsigned int OpenResult;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
  unsigned int Flags;
  UNRARCALLBACK Callback;
  RARLPARAM UserData;
  unsigned int OpFlags;
  wchar_t* CmtBufW;
  unsigned int Reserved[25];
};

/* The eleven entry points. A null handle from an open call means failure (OpenResult
 * says why); every other call needs a handle that an open call returned and
 * RARCloseArchive has not yet closed. */
RARHANDLE RAROpenArchive(struct RAROpenArchiveData* ArchiveData);
RARHANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* ArchiveData);
int RARCloseArchive(RARHANDLE hArcData);
int RARReadHeader(RARHANDLE hArcData, struct RARHeaderData* HeaderData);
int RARReadHeaderEx(RARHANDLE hArcData, struct RARHeaderDataEx* HeaderData);
int RARProcessFile(RARHANDLE hArcData, int Operation, char* DestPath, char* DestName);
void RARSetCallback(RARHANDLE hArcData, UNRARCALLBACK Callback, RARLPARAM UserData);
void RARSetChangeVolProc(RARHANDLE hArcData, CHANGEVOLPROC ChangeVolProc);
void RARSetProcessDataProc(RARHANDLE hArcData, PROCESSDATAPROC ProcessDataProc);
void RARSetPassword(RARHANDLE hArcData, char* Password);
int RARGetDllVersion(void);

/* Their types, for binding by name. */
typedef RARHANDLE (*RAROpenArchiveFunc)(struct RAROpenArchiveData*);
typedef RARHANDLE (*RAROpenArchiveExFunc)(struct RAROpenArchiveDataEx*);
typedef int (*RARCloseArchiveFunc)(RARHANDLE);
typedef int (*RARReadHeaderFunc)(RARHANDLE, struct RARHeaderData*);
typedef int (*RARReadHeaderExFunc)(RARHANDLE, struct RARHeaderDataEx*);
typedef int (*RARProcessFileFunc)(RARHANDLE, int, char*, char*);
typedef void (*RARSetCallbackFunc)(RARHANDLE, UNRARCALLBACK, RARLPARAM);
typedef void (*RARSetChangeVolProcFunc)(RARHANDLE, CHANGEVOLPROC);
typedef void (*RARSetProcessDataProcFunc)(RARHANDLE, PROCESSDATAPROC);
typedef void (*RARSetPasswordFunc)(RARHANDLE, char*);
typedef int (*RARGetDllVersionFunc)(void);

#ifdef __cplusplus
}
#endif
