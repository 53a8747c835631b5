// Engine error codes. Every failure of the engine is raised as one of these
// 16-bit codes (TDataEngine::RaiseError); the texts live in engineerrors.cpp.
// Codes named ERROR_... have no trace name: TDataEngine::TranslateErrorConstant
// gives an empty text for them.
#pragma once

#include <cstdint>

namespace veskar {

constexpr uint16_t VESKAR_NONE = 0;
constexpr uint16_t VESKAR_BOF = 8705;
constexpr uint16_t VESKAR_EOF = 8706;
constexpr uint16_t VESKAR_KEYORRECDELETED = 8708;
constexpr uint16_t VESKAR_NOCURRREC = 8709;
constexpr uint16_t VESKAR_RECNOTFOUND = 8710;
constexpr uint16_t VESKAR_ENDOFBLOB = 8711;
constexpr uint16_t VESKAR_HEADERCORRUPT = 8961;
constexpr uint16_t VESKAR_FILECORRUPT = 8962;
constexpr uint16_t VESKAR_MEMOCORRUPT = 8963;
constexpr uint16_t VESKAR_INDEXCORRUPT = 8965;
constexpr uint16_t VESKAR_READERR = 9217;
constexpr uint16_t VESKAR_WRITEERR = 9218;
constexpr uint16_t VESKAR_RECTOOBIG = 9477;
constexpr uint16_t VESKAR_TABLEFULL = 9479;
constexpr uint16_t VESKAR_DATABASEFULL = 9480;
constexpr uint16_t VESKAR_INTERNALLIMIT = 9482;
constexpr uint16_t VESKAR_INDEXLIMIT = 9487;
constexpr uint16_t VESKAR_FLDLIMIT = 9492;
constexpr uint16_t VESKAR_OPENBLOBLIMIT = 9494;
constexpr uint16_t VESKAR_BLOBLIMIT = 9498;
constexpr uint16_t VESKAR_KEYVIOL = 9729;
constexpr uint16_t VESKAR_MINVALERR = 9730;
constexpr uint16_t VESKAR_MAXVALERR = 9731;
constexpr uint16_t VESKAR_REQDERR = 9732;
constexpr uint16_t VESKAR_OUTOFRANGE = 9985;
constexpr uint16_t VESKAR_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t VESKAR_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t VESKAR_INVALIDFLDTYPE = 10000;
constexpr uint16_t VESKAR_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t VESKAR_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t VESKAR_INVALIDPASSWORD = 10015;
constexpr uint16_t VESKAR_INVALIDINDEXNAME = 10022;
constexpr uint16_t VESKAR_INVALIDIDXDESC = 10023;
constexpr uint16_t VESKAR_INVALIDKEY = 10026;
constexpr uint16_t VESKAR_INDEXEXISTS = 10027;
constexpr uint16_t VESKAR_INVALIDBLOBLEN = 10029;
constexpr uint16_t VESKAR_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t VESKAR_TABLEOPEN = 10031;
constexpr uint16_t VESKAR_INVALIDFIELDNAME = 10038;
constexpr uint16_t VESKAR_NOSUCHFILTER = 10050;
constexpr uint16_t VESKAR_INVALIDFILTER = 10051;
constexpr uint16_t VESKAR_LOCKREADLOCK = 10221;
constexpr uint16_t VESKAR_LOCKREADUNLOCK = 10222;
constexpr uint16_t VESKAR_LOCKWRITELOCK = 10223;
constexpr uint16_t VESKAR_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t VESKAR_READLOCK = 10225;
constexpr uint16_t VESKAR_READUNLOCK = 10226;
constexpr uint16_t VESKAR_WRITELOCK = 10227;
constexpr uint16_t VESKAR_WRITEUNLOCK = 10228;
constexpr uint16_t VESKAR_TRANSLOCK = 10229;
constexpr uint16_t VESKAR_TRANSUNLOCK = 10230;
constexpr uint16_t VESKAR_LOCKED = 10241;
constexpr uint16_t VESKAR_UNLOCKFAILED = 10242;
constexpr uint16_t ERROR_SESSIONLOCK = 10243;
constexpr uint16_t VESKAR_NEEDEXCLACCESS = 10253;
constexpr uint16_t VESKAR_RECLOCKFAILED = 10258;
constexpr uint16_t VESKAR_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t VESKAR_NOTABLOB = 10753;
constexpr uint16_t VESKAR_OSENOENT = 11010;
constexpr uint16_t VESKAR_OSEMFILE = 11012;
constexpr uint16_t VESKAR_OSEACCES = 11013;
constexpr uint16_t VESKAR_OSEBADF = 11014;
constexpr uint16_t VESKAR_OSENOMEM = 11016;
constexpr uint16_t VESKAR_OSENODEV = 11023;
constexpr uint16_t VESKAR_OSENOTSAM = 11025;
constexpr uint16_t VESKAR_OSUNKNOWN = 11047;
constexpr uint16_t VESKAR_REMOTECOMMLOST = 11276;
constexpr uint16_t VESKAR_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t VESKAR_REMOTEUNKNOWN = 11279;
constexpr uint16_t VESKAR_REMOTECONNECT = 11280;
constexpr uint16_t VESKAR_REMOTENOLOGIN = 11281;
constexpr uint16_t VESKAR_REMOTEMAXCONNECT = 11282;
constexpr uint16_t VESKAR_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t VESKAR_REMOTECALLBACK = 11284;
constexpr uint16_t VESKAR_REMOTECALLBACKERR = 11285;
constexpr uint16_t VESKAR_REMOTEVERSION = 11286;
constexpr uint16_t VESKAR_REMOTEINVLOGIN = 11287;
constexpr uint16_t VESKAR_REMOTENOTAUTH = 11288;
constexpr uint16_t VESKAR_REMOTENOTADMIN = 11289;
constexpr uint16_t VESKAR_REMOTEINVUSER = 11290;
constexpr uint16_t VESKAR_REMOTENOUSER = 11291;
constexpr uint16_t VESKAR_REMOTEDUPUSER = 11292;
constexpr uint16_t VESKAR_REMOTEINVDB = 11293;
constexpr uint16_t VESKAR_REMOTENODB = 11294;
constexpr uint16_t VESKAR_REMOTEDUPDB = 11295;
constexpr uint16_t VESKAR_REMOTEINVDBUSER = 11296;
constexpr uint16_t VESKAR_REMOTENODBUSER = 11297;
constexpr uint16_t VESKAR_REMOTEDUPDBUSER = 11298;
constexpr uint16_t ERROR_REMOTEINVPROC = 11299;
constexpr uint16_t ERROR_REMOTENOPROC = 11300;
constexpr uint16_t ERROR_REMOTEDUPPROC = 11301;
constexpr uint16_t ERROR_REMOTEINVPROCUSER = 11302;
constexpr uint16_t ERROR_REMOTENOPROCUSER = 11303;
constexpr uint16_t ERROR_REMOTEDUPPROCUSER = 11304;
constexpr uint16_t ERROR_REMOTEINVEVENT = 11305;
constexpr uint16_t ERROR_REMOTENOEVENT = 11306;
constexpr uint16_t ERROR_REMOTEDUPEVENT = 11307;
constexpr uint16_t VESKAR_REMOTEINVREQUEST = 11308;
constexpr uint16_t VESKAR_IMPORTERROR = 11309;
constexpr uint16_t VESKAR_EXPORTERROR = 11310;
constexpr uint16_t VESKAR_LOADSTREAMERROR = 11312;
constexpr uint16_t VESKAR_SAVESTREAMERROR = 11313;
constexpr uint16_t VESKAR_TRIGGERERROR = 11314;
constexpr uint16_t ERROR_TRANSTRIGGERERROR = 11315;
constexpr uint16_t VESKAR_SQLPARSE = 11949;
constexpr uint16_t VESKAR_SQLEXEC = 11950;
constexpr uint16_t VESKAR_OLDVERSION = 12035;
constexpr uint16_t VESKAR_BADSIGNATURE = 12036;
constexpr uint16_t VESKAR_SEARCHCOLREQD = 12292;
constexpr uint16_t VESKAR_TABLEEXISTS = 13060;
constexpr uint16_t VESKAR_COMPRESS = 15001;
constexpr uint16_t VESKAR_UNCOMPRESS = 15002;
constexpr uint16_t VESKAR_CANNOTLOADLDDRV = 15878;
// A host's SQL-trigger handler failed (database name and the handler's message).
constexpr uint16_t ERROR_SQLTRIGGERERROR = 11316;

}  // namespace veskar
