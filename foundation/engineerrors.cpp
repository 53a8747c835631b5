// Engine errors: the last-error record, raising, the texts of all codes, the
// engine exception and the error and request name tables.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>
#include <optional>

#include "foundation/engine.h"
#include "foundation/oserrors.h"

namespace veskar {

namespace {

constexpr const char* UnknownErrorText = "An unknown error occurred";
constexpr size_t MaxErrorTextLength = 254;

// The last-error fields a text's placeholders are filled from, in order.
enum class F : uint8_t {
    RemoteName,
    UserName,
    DatabaseName,
    TableName,
    FieldName,
    IndexName,
    Message,
    ProcedureName,
    EventName,
    Line,
    Column,
    SessionID,
    OSErrorNumber,
};

struct TErrorEntry {
    uint16_t Code;
    const char* Name;   // VESKAR_ name, nullptr for none
    const char* Text;   // nullptr for none
    F Fills[4];
};

// Sorted by code.
constexpr TErrorEntry ErrorTable[] = {
    {VESKAR_NONE, "VESKAR_NONE", nullptr, {}},
    {VESKAR_BOF, "VESKAR_BOF", "Beginning of table '%s' unexpectedly encountered", {F::TableName}},
    {VESKAR_EOF, "VESKAR_EOF", "End of table '%s' unexpectedly encountered", {F::TableName}},
    {VESKAR_KEYORRECDELETED, "VESKAR_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {F::TableName}},
    {VESKAR_NOCURRREC, "VESKAR_NOCURRREC", "No current record in the table '%s'", {F::TableName}},
    {VESKAR_RECNOTFOUND, "VESKAR_RECNOTFOUND", "Record not found in the table '%s'", {F::TableName}},
    {VESKAR_ENDOFBLOB, "VESKAR_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {F::TableName}},
    {VESKAR_HEADERCORRUPT, "VESKAR_HEADERCORRUPT", "Header information corrupt in the table '%s'", {F::TableName}},
    {VESKAR_FILECORRUPT, "VESKAR_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {F::TableName}},
    {VESKAR_MEMOCORRUPT, "VESKAR_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {F::TableName}},
    {VESKAR_INDEXCORRUPT, "VESKAR_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {F::TableName}},
    {VESKAR_READERR, "VESKAR_READERR", "Error reading from the table or backup file '%s'", {F::TableName}},
    {VESKAR_WRITEERR, "VESKAR_WRITEERR", "Error writing to the table or backup file '%s'", {F::TableName}},
    {VESKAR_RECTOOBIG, "VESKAR_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {F::TableName}},
    {VESKAR_TABLEFULL, "VESKAR_TABLEFULL", "The table '%s' is full and cannot contain any more data", {F::TableName}},
    {VESKAR_DATABASEFULL, "VESKAR_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {F::DatabaseName}},
    {VESKAR_INTERNALLIMIT, "VESKAR_INTERNALLIMIT", "Too many filters defined for the table '%s'", {F::TableName}},
    {VESKAR_INDEXLIMIT, "VESKAR_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {F::TableName}},
    {VESKAR_FLDLIMIT, "VESKAR_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {F::TableName}},
    {VESKAR_OPENBLOBLIMIT, "VESKAR_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {F::TableName}},
    {VESKAR_BLOBLIMIT, "VESKAR_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {F::TableName}},
    {VESKAR_KEYVIOL, "VESKAR_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {F::IndexName, F::TableName}},
    {VESKAR_MINVALERR, "VESKAR_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {F::FieldName, F::TableName}},
    {VESKAR_MAXVALERR, "VESKAR_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {F::FieldName, F::TableName}},
    {VESKAR_REQDERR, "VESKAR_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_OUTOFRANGE, "VESKAR_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_PRIMARYKEYREDEFINE, "VESKAR_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {F::TableName}},
    {VESKAR_INVALIDBLOBOFFSET, "VESKAR_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {F::TableName}},
    {VESKAR_INVALIDFLDTYPE, "VESKAR_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_INVALIDVCHKSTRUCT, "VESKAR_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_INDEXNAMEREQUIRED, "VESKAR_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {F::TableName}},
    {VESKAR_INVALIDPASSWORD, "VESKAR_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {F::TableName}},
    {VESKAR_INVALIDINDEXNAME, "VESKAR_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {F::IndexName, F::TableName}},
    {VESKAR_INVALIDIDXDESC, "VESKAR_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {F::FieldName, F::IndexName, F::TableName}},
    {VESKAR_INVALIDKEY, "VESKAR_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {F::IndexName, F::TableName}},
    {VESKAR_INDEXEXISTS, "VESKAR_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {F::IndexName, F::TableName}},
    {VESKAR_INVALIDBLOBLEN, "VESKAR_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {F::TableName}},
    {VESKAR_INVALIDBLOBHANDLE, "VESKAR_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {F::TableName}},
    {VESKAR_TABLEOPEN, "VESKAR_TABLEOPEN", "The table '%s' is already in use", {F::TableName}},
    {VESKAR_INVALIDFIELDNAME, "VESKAR_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_NOSUCHFILTER, "VESKAR_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {F::TableName}},
    {VESKAR_INVALIDFILTER, "VESKAR_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {F::TableName, F::Message, F::Line, F::Column}},
    {VESKAR_LOCKREADLOCK, "VESKAR_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {F::DatabaseName}},
    {VESKAR_LOCKREADUNLOCK, "VESKAR_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {F::DatabaseName}},
    {VESKAR_LOCKWRITELOCK, "VESKAR_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {F::DatabaseName}},
    {VESKAR_LOCKWRITEUNLOCK, "VESKAR_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {F::DatabaseName}},
    {VESKAR_READLOCK, "VESKAR_READLOCK", "Cannot read lock the table '%s'", {F::TableName}},
    {VESKAR_READUNLOCK, "VESKAR_READUNLOCK", "Cannot read unlock the table '%s'", {F::TableName}},
    {VESKAR_WRITELOCK, "VESKAR_WRITELOCK", "Cannot write lock the table '%s'", {F::TableName}},
    {VESKAR_WRITEUNLOCK, "VESKAR_WRITEUNLOCK", "Cannot write unlock the table '%s'", {F::TableName}},
    {VESKAR_TRANSLOCK, "VESKAR_TRANSLOCK", "Transaction cannot lock the database '%s'", {F::DatabaseName}},
    {VESKAR_TRANSUNLOCK, "VESKAR_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {F::DatabaseName}},
    {VESKAR_LOCKED, "VESKAR_LOCKED", "Cannot lock the table '%s'", {F::TableName}},
    {VESKAR_UNLOCKFAILED, "VESKAR_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {F::TableName}},
    {ERROR_SESSIONLOCK, nullptr, "Cannot lock the session (ID: %u)", {F::SessionID}},
    {VESKAR_NEEDEXCLACCESS, "VESKAR_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {F::TableName}},
    {VESKAR_RECLOCKFAILED, "VESKAR_RECLOCKFAILED", "Cannot lock record in the table '%s'", {F::TableName}},
    {VESKAR_NOTSUFFTABLERIGHTS, "VESKAR_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {F::TableName}},
    {VESKAR_NOTABLOB, "VESKAR_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {F::FieldName, F::TableName}},
    {VESKAR_OSENOENT, "VESKAR_OSENOENT", "Table or backup file '%s' does not exist", {F::TableName}},
    {VESKAR_OSEMFILE, "VESKAR_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {F::TableName}},
    {VESKAR_OSEACCES, "VESKAR_OSEACCES", "Access denied to table or backup file '%s'", {F::TableName}},
    {VESKAR_OSEBADF, "VESKAR_OSEBADF", "Invalid operating system file handle for the table '%s'", {F::TableName}},
    {VESKAR_OSENOMEM, "VESKAR_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {VESKAR_OSENODEV, "VESKAR_OSENODEV", "Access denied to logical operating system device for the table '%s'", {F::TableName}},
    {VESKAR_OSENOTSAM, "VESKAR_OSENOTSAM", "The table or backup file '%s' has been moved", {F::TableName}},
    {VESKAR_OSUNKNOWN, "VESKAR_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {F::OSErrorNumber, F::TableName}},
    {VESKAR_REMOTECOMMLOST, "VESKAR_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {F::RemoteName}},
    {VESKAR_REMOTEENCRYPTREQ, "VESKAR_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {F::RemoteName}},
    {VESKAR_REMOTEUNKNOWN, "VESKAR_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {F::Message, F::RemoteName}},
    {VESKAR_REMOTECONNECT, "VESKAR_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {F::RemoteName}},
    {VESKAR_REMOTENOLOGIN, "VESKAR_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {F::RemoteName}},
    {VESKAR_REMOTEMAXCONNECT, "VESKAR_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {F::RemoteName}},
    {VESKAR_REMOTEADDRESSBLOCK, "VESKAR_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {F::RemoteName}},
    {VESKAR_REMOTECALLBACK, "VESKAR_REMOTECALLBACK", nullptr, {}},
    {VESKAR_REMOTECALLBACKERR, "VESKAR_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {F::RemoteName}},
    {VESKAR_REMOTEVERSION, "VESKAR_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {F::RemoteName}},
    {VESKAR_REMOTEINVLOGIN, "VESKAR_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {F::RemoteName}},
    {VESKAR_REMOTENOTAUTH, "VESKAR_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::RemoteName}},
    {VESKAR_REMOTENOTADMIN, "VESKAR_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {F::UserName, F::RemoteName}},
    {VESKAR_REMOTEINVUSER, "VESKAR_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {VESKAR_REMOTENOUSER, "VESKAR_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {F::UserName, F::RemoteName}},
    {VESKAR_REMOTEDUPUSER, "VESKAR_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {F::UserName, F::RemoteName}},
    {VESKAR_REMOTEINVDB, "VESKAR_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {VESKAR_REMOTENODB, "VESKAR_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {F::DatabaseName, F::RemoteName}},
    {VESKAR_REMOTEDUPDB, "VESKAR_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {F::DatabaseName, F::RemoteName}},
    {VESKAR_REMOTEINVDBUSER, "VESKAR_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {VESKAR_REMOTENODBUSER, "VESKAR_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::RemoteName}},
    {VESKAR_REMOTEDUPDBUSER, "VESKAR_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::RemoteName}},
    {ERROR_REMOTEINVPROC, nullptr, "The procedure name is either invalid or blank", {}},
    {ERROR_REMOTENOPROC, nullptr, "The procedure '%s' does not exist on the database server at '%s'", {F::ProcedureName, F::RemoteName}},
    {ERROR_REMOTEDUPPROC, nullptr, "The procedure '%s' already exists on the database server at '%s'", {F::ProcedureName, F::RemoteName}},
    {ERROR_REMOTEINVPROCUSER, nullptr, "The procedure user name is either invalid or blank", {}},
    {ERROR_REMOTENOPROCUSER, nullptr, "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {F::UserName, F::ProcedureName, F::RemoteName}},
    {ERROR_REMOTEDUPPROCUSER, nullptr, "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {F::UserName, F::ProcedureName, F::RemoteName}},
    {ERROR_REMOTEINVEVENT, nullptr, "The event name is either invalid or blank", {}},
    {ERROR_REMOTENOEVENT, nullptr, "The event '%s' does not exist on the database server at '%s'", {F::EventName, F::RemoteName}},
    {ERROR_REMOTEDUPEVENT, nullptr, "The event '%s' already exists on the database server at '%s'", {F::EventName, F::RemoteName}},
    {VESKAR_REMOTEINVREQUEST, "VESKAR_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {F::RemoteName}},
    {VESKAR_IMPORTERROR, "VESKAR_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {F::TableName, F::Message}},
    {VESKAR_EXPORTERROR, "VESKAR_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {F::TableName, F::Message}},
    {VESKAR_LOADSTREAMERROR, "VESKAR_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {F::TableName, F::Message}},
    {VESKAR_SAVESTREAMERROR, "VESKAR_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {F::TableName, F::Message}},
    {VESKAR_TRIGGERERROR, "VESKAR_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {F::TableName, F::Message}},
    {ERROR_TRANSTRIGGERERROR, nullptr, "An error occurred during a transaction trigger on the database '%s' - %s", {F::DatabaseName, F::Message}},
    {ERROR_SQLTRIGGERERROR, nullptr, "An error occurred during an SQL trigger on the database '%s' - %s", {F::DatabaseName, F::Message}},
    {VESKAR_SQLPARSE, "VESKAR_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {F::Message, F::Line, F::Column}},
    {VESKAR_SQLEXEC, "VESKAR_SQLEXEC", "SQL execution error - %s", {F::Message}},
    {VESKAR_OLDVERSION, "VESKAR_OLDVERSION", "The table '%s' is not the correct version", {F::TableName}},
    {VESKAR_BADSIGNATURE, "VESKAR_BADSIGNATURE", "The table or backup file '%s' is not valid", {F::TableName}},
    {VESKAR_SEARCHCOLREQD, "VESKAR_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {F::FieldName, F::IndexName, F::TableName}},
    {VESKAR_TABLEEXISTS, "VESKAR_TABLEEXISTS", "The table '%s' already exists", {F::TableName}},
    {VESKAR_COMPRESS, "VESKAR_COMPRESS", "Error compressing data", {}},
    {VESKAR_UNCOMPRESS, "VESKAR_UNCOMPRESS", "Error uncompressing data", {}},
    {VESKAR_CANNOTLOADLDDRV, "VESKAR_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {F::TableName}},
};

struct TRequestEntry {
    uint16_t Code;
    const char* Name;
};

// Sorted by code.
constexpr TRequestEntry RequestTable[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

constexpr bool SortedByCode() {
    for (size_t i = 1; i < std::size(ErrorTable); ++i)
        if (ErrorTable[i - 1].Code >= ErrorTable[i].Code) return false;
    for (size_t i = 1; i < std::size(RequestTable); ++i)
        if (RequestTable[i - 1].Code >= RequestTable[i].Code) return false;
    return true;
}
static_assert(SortedByCode());

const TErrorEntry* FindError(uint16_t Code) {
    auto It = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), Code,
                               [](const TErrorEntry& E, uint16_t C) { return E.Code < C; });
    return It != std::end(ErrorTable) && It->Code == Code ? &*It : nullptr;
}

void AppendUnsigned(std::string& Out, uint32_t Value) {
    char Digits[16];
    auto Result = std::to_chars(Digits, Digits + sizeof(Digits), Value);
    Out.append(Digits, Result.ptr);
}

}  // namespace

// --- Last-error record ---------------------------------------------------------

void TDataEngine::ClearLastErrorFields() {
    std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
    FLastErrorNumber = 0;
    FLastOSErrorNumber = 0;
    FLastSocketErrorNumber = 0;
    FLastErrorRemoteName.clear();
    FLastErrorUserName.clear();
    FLastErrorDatabaseName.clear();
    FLastErrorTableName.clear();
    FLastErrorFieldName.clear();
    FLastErrorIndexName.clear();
    FLastErrorMessage.clear();
    FLastErrorProcedureName.clear();
    FLastErrorEventName.clear();
    FLastErrorLine = 0;
    FLastErrorColumn = 0;
}

void TDataEngine::SetLastErrorFields(uint16_t ErrorCode, int32_t OSErrorNumber,
                                     int32_t SocketErrorNumber, const TErrorContext& Context) {
    std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
    FLastErrorNumber = ErrorCode;
    FLastOSErrorNumber = OSErrorNumber;
    FLastSocketErrorNumber = SocketErrorNumber;
    FLastErrorRemoteName = Context.RemoteName;
    FLastErrorUserName = Context.UserName;
    FLastErrorDatabaseName = Context.DatabaseName;
    FLastErrorTableName = Context.TableName;
    FLastErrorFieldName = Context.FieldName;
    FLastErrorIndexName = Context.IndexName;
    FLastErrorMessage = Context.Message;
    FLastErrorProcedureName = Context.ProcedureName;
    FLastErrorEventName = Context.EventName;
    FLastErrorLine = Context.Line;
    FLastErrorColumn = Context.Column;
    FLastErrorSessionID = Context.SessionID;
}

// --- Raising ---------------------------------------------------------------------

void TDataEngine::RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                             const std::string& ErrorUserName,
                             const std::string& ErrorDatabaseName,
                             const std::string& ErrorTableName,
                             const std::string& ErrorFieldName,
                             const std::string& ErrorIndexName,
                             const std::string& ErrorMessage,
                             const std::string& ErrorProcedureName,
                             const std::string& ErrorScheduledEventName, int32_t ErrorLine,
                             int32_t ErrorColumn, int32_t ErrorSessionID) {
    RaiseError(ErrorCode, TErrorContext{ErrorRemoteName, ErrorUserName, ErrorDatabaseName,
                                        ErrorTableName, ErrorFieldName, ErrorIndexName,
                                        ErrorMessage, ErrorProcedureName,
                                        ErrorScheduledEventName, ErrorLine, ErrorColumn,
                                        ErrorSessionID});
}

void TDataEngine::RaiseError(uint16_t ErrorCode) { RaiseError(ErrorCode, TErrorContext{}); }

void TDataEngine::RaiseError(uint16_t ErrorCode, const TErrorContext& Context) {
    // The record is stored and the exception built from it under one hold of
    // the error section, so the exception carries the context of this error
    // even while other threads raise.
    std::optional<EVESKAREngineError> E;
    {
        std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
        ClearLastErrorFields();
        SetLastErrorFields(ErrorCode, FOSErrorNumber, FSocketErrorNumber, Context);
        FOSErrorNumber = 0;
        FSocketErrorNumber = 0;
        E.emplace(ErrorCode, this);
    }
    throw *E;
}

void TDataEngine::RaiseEngineError(uint16_t ErrorCode) {
    throw EVESKAREngineError(ErrorCode, this);
}

uint16_t TDataEngine::OSError() {
    const uint16_t Code = OsErrorToEngineError(GetLastOsError());
    std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
    FOSErrorNumber = Code;
    return Code;
}

void TDataEngine::SetSocketErrorNumber(int32_t Value) {
    std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
    FSocketErrorNumber = Value;
}

// --- Texts -------------------------------------------------------------------------

void TDataEngine::GetErrorString(uint16_t ErrorCode, std::string& Msg) const {
    Msg.clear();
    const TErrorEntry* Entry = FindError(ErrorCode);
    if (!Entry || !Entry->Text) {
        Msg = UnknownErrorText;
        return;
    }
    std::lock_guard<std::recursive_mutex> Lock(FErrorSection);
    size_t NextFill = 0;
    for (const char* P = Entry->Text; *P; ++P) {
        if (P[0] == '%' && (P[1] == 's' || P[1] == 'u') && NextFill < std::size(Entry->Fills)) {
            switch (Entry->Fills[NextFill++]) {
                case F::RemoteName: Msg += FLastErrorRemoteName; break;
                case F::UserName: Msg += FLastErrorUserName; break;
                case F::DatabaseName: Msg += FLastErrorDatabaseName; break;
                case F::TableName: Msg += FLastErrorTableName; break;
                case F::FieldName: Msg += FLastErrorFieldName; break;
                case F::IndexName: Msg += FLastErrorIndexName; break;
                case F::Message: Msg += FLastErrorMessage; break;
                case F::ProcedureName: Msg += FLastErrorProcedureName; break;
                case F::EventName: Msg += FLastErrorEventName; break;
                case F::Line: AppendUnsigned(Msg, static_cast<uint32_t>(FLastErrorLine)); break;
                case F::Column: AppendUnsigned(Msg, static_cast<uint32_t>(FLastErrorColumn)); break;
                case F::SessionID:
                    AppendUnsigned(Msg, static_cast<uint32_t>(FLastErrorSessionID));
                    break;
                case F::OSErrorNumber:
                    AppendUnsigned(Msg, static_cast<uint32_t>(FLastOSErrorNumber));
                    break;
            }
            ++P;
        } else {
            Msg += *P;
        }
    }
    if (Msg.size() > MaxErrorTextLength) Msg.resize(MaxErrorTextLength);
}

uint16_t TDataEngine::ConvertExceptionToCode(const std::exception& E) {
    if (auto* EngineError = dynamic_cast<const EVESKAREngineError*>(&E))
        return EngineError->ErrorCode();
    return VESKAR_OSUNKNOWN;
}

void TDataEngine::TranslateErrorConstant(uint16_t Value, std::string& Text) {
    const TErrorEntry* Entry = FindError(Value);
    Text = Entry && Entry->Name ? Entry->Name : "";
}

void TDataEngine::TranslateRequestConstant(uint16_t Value, std::string& Text) {
    auto It = std::lower_bound(std::begin(RequestTable), std::end(RequestTable), Value,
                               [](const TRequestEntry& E, uint16_t C) { return E.Code < C; });
    Text = It != std::end(RequestTable) && It->Code == Value ? It->Name : "";
}

bool TDataEngine::ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }

std::string TDataEngine::VersionToStr(uint8_t VersionByte) {
    static constexpr const char* Versions[] = {"1.00", "1.02", "1.04", "1.08",
                                               "2.00", "3.00", "4.00"};
    return VersionByte < std::size(Versions) ? Versions[VersionByte] : "";
}

// --- The engine exception ------------------------------------------------------------

EVESKAREngineError::EVESKAREngineError(uint16_t ErrorCode)
    : EVESKAREngineError(ErrorCode, Engine()) {}

EVESKAREngineError::EVESKAREngineError(uint16_t ErrorCode, const TDataEngine* DataEngine)
    : FErrorCode(ErrorCode) {
    std::string Text;
    if (DataEngine) {
        DataEngine->LockErrors();
        struct TUnlock {
            const TDataEngine* E;
            ~TUnlock() { E->UnlockErrors(); }
        } Unlock{DataEngine};
        DataEngine->GetErrorString(ErrorCode, Text);
        FErrorRemoteName = DataEngine->LastErrorRemoteName();
        FErrorUserName = DataEngine->LastErrorUserName();
        FErrorDatabaseName = DataEngine->LastErrorDatabaseName();
        FErrorTableName = DataEngine->LastErrorTableName();
        FErrorFieldName = DataEngine->LastErrorFieldName();
        FErrorIndexName = DataEngine->LastErrorIndexName();
        FErrorMessage = DataEngine->LastErrorMessage();
        FErrorProcedureName = DataEngine->LastErrorProcedureName();
        FErrorEventName = DataEngine->LastErrorEventName();
        FErrorLine = DataEngine->LastErrorLine();
        FErrorColumn = DataEngine->LastErrorColumn();
        FOSErrorCode = DataEngine->LastOSErrorNumber();
        FSocketErrorCode = DataEngine->LastSocketErrorNumber();
    } else {
        Text = UnknownErrorText;
    }
    std::string Message = "VESKAR Engine Error # ";
    AppendUnsigned(Message, ErrorCode);
    Message += ' ';
    Message += Text;
    SetMessage(std::move(Message));
}

EVESKAREngineError::~EVESKAREngineError() = default;

}  // namespace veskar
