/* The table utility library: verification and rebuild of damaged Paradox
 * tables, on top of the engine. The programs load it at run time by its file
 * name (libtutil32.so, found in the lib folder beside their bin folder) and
 * resolve these entries by name. Every entry has C linkage and returns a
 * 16-bit result code of the engine (0 = success; the codes of
 * engine/errors.h). Strings are NUL-terminated 8-bit strings; table paths are
 * file-system paths (UTF-8 on Linux).
 *
 * Where the tables named without a folder go (verification, backup, key
 * violations, problems, the auxiliary table): into a repair folder of its
 * own per table and session, "KWT-Reparatur/<table>-<date>-<time>" beside
 * the table (or below the folder that TUSetRepairBase gives), so that no
 * repair ever overwrites what an earlier one left. A verification or a
 * rebuild that fails takes the folder with it (unless the new table is
 * already on its way in: then its files stay for the command that finishes
 * the replacement), so that failed attempts do not pile up. */
#ifndef KWT_TUTIL_TUTIL32_H
#define KWT_TUTIL_TUTIL32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t TUResult;
typedef uint16_t TUHandle; /* a utility session */

/* Opens a utility session; `*session` gets its handle. */
TUResult TUInit(TUHandle* session);

/* Closes the session. */
TUResult TUExit(TUHandle session);

/* Checks the whole family of the table at `tableName` (driver "PARADOX")
 * without changing a byte or a time stamp, and writes every finding into the
 * verification table `verifyTableName` (a Paradox table in the repair
 * folder). `reserved` must be null and `flags` 0. The result is 0 when the
 * verification could be made, whatever it found; `*errorLevel` (when not
 * null) gets 0 for a sound table, 1 when only indexes need rebuilding, 2
 * when the table itself is damaged. */
TUResult TUVerifyTable(TUHandle session, const char* tableName, const char* driverType, const char* verifyTableName,
                       const char* reserved, uint32_t flags, int32_t* errorLevel);

/* Rebuilds the table at `tableName` with the structure in `tableDesc` (a
 * CRTblDesc of 682 bytes whose arrays TUFillCRTblDesc filled): backs the
 * family up byte for byte as `backupTableName`, builds the table anew under
 * the descriptor's auxiliary name from every intact record, puts records
 * whose key collides into `keyViolTableName` and records that can be read
 * only in part into `problemTableName`, and swaps the new family in. */
TUResult TURebuildTable(TUHandle session, const char* tableName, const char* driverType,
                        const char* backupTableName, const char* keyViolTableName, const char* problemTableName,
                        void* tableDesc);

/* The sizes of the descriptor's arrays for the table at `tableName`, in the
 * order of CRTblDesc's counts: fields, indexes, security entries, validity
 * checks, referential-integrity entries, optional parameters, 128-byte units
 * of optional data. */
TUResult TUGetCRTblDescCount(TUHandle session, const char* tableName, uint16_t* fieldCount, uint16_t* indexCount,
                             uint16_t* securityCount, uint16_t* valCheckCount, uint16_t* refIntCount,
                             uint16_t* optParamCount, uint16_t* optDataCount);

/* Fills the descriptor `tableDesc`, whose arrays are allocated with the
 * counts of TUGetCRTblDescCount, from the table at `tableName`. `reserved`
 * must be null. */
TUResult TUFillCRTblDesc(TUHandle session, void* tableDesc, const char* tableName, const char* reserved);

/* Cursor properties and extended table properties of the engine's kind are
 * not offered: these answer with the engine's "not supported". */
TUResult TUFillCURProps(TUHandle session, const char* tableName, void* curProps);
TUResult TUGetExtTblProps(TUHandle session, const char* tableName, void* tblProps);

/* The German message of a result code into `message` (at least 256 bytes). */
TUResult TUGetErrorString(TUResult code, char* message);

/* Beyond the nine entries above: the repair folder that the session uses
 * for the table at `tableName` (made when it does not exist yet), into
 * `folder` of `size` bytes, so that a program can tell the user where the
 * backup and the other tables are. */
TUResult TURepairFolder(TUHandle session, const char* tableName, char* folder, uint32_t size);

/* Also beyond the nine: the session's repair folders go below `folder` (an
 * existing folder) instead of beside each table, for a verification that
 * must not write beside the tables it checks (read-only media, folders in
 * use by Paradox programs). Set before the session's first table. */
TUResult TUSetRepairBase(TUHandle session, const char* folder);

/* What the session's last rebuild of the table at `tableName` did (all
 * zero before one). */
typedef struct TURebuildCounts {
  uint32_t found;                /* records found in the damaged table */
  uint32_t kept;                 /* records of the rebuilt table */
  uint32_t keyViolations;        /* records in the key-violation table */
  uint32_t problems;             /* records in the problem table */
  uint32_t blobsLost;            /* BLOBs that could not be read (their fields are blank) */
  uint32_t recordsWithLostBlobs; /* records that lost a BLOB */
} TURebuildCounts;
TUResult TUGetRebuildCounts(TUHandle session, const char* tableName, TURebuildCounts* counts);

/* The bytes a rebuild of the table at `tableName` may write (its backup,
 * the new family and the tables of records that do not go back), so that
 * a program can check the free space before it starts. */
TUResult TUGetRepairSpace(TUHandle session, const char* tableName, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
