#include "storage/filecopy.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/engineerror.h"
#include "storage/basefile.h"

namespace veskar {

const TMD5Digest& CompressionStreamDigest() {
    static const TMD5Digest Digest = [] {
        TMD5Digest Result;
        MD5DigestOfString(CompressionStreamSignature, Result);
        return Result;
    }();
    return Digest;
}

namespace {

constexpr int32_t ReadFailed = -int32_t(VESKAR_READERR);
constexpr int32_t WriteFailed = -int32_t(VESKAR_WRITEERR);
constexpr int32_t CompressFailed = -int32_t(VESKAR_COMPRESS);
constexpr int32_t InflateFailed = -int32_t(VESKAR_UNCOMPRESS);

// Holds the file sections of both files (in the order given) for a copy.
class TCopySections {
public:
    TCopySections(TBaseFile* First, TBaseFile* Second)
        : FFirst(First->FileSection()), FSecond(Second ? &Second->FileSection() : nullptr) {
        FFirst.lock();
        if (FSecond) FSecond->lock();
    }
    TCopySections(const TCopySections&) = delete;
    TCopySections& operator=(const TCopySections&) = delete;
    ~TCopySections() {
        if (FSecond) FSecond->unlock();
        FFirst.unlock();
    }

private:
    std::recursive_mutex& FFirst;
    std::recursive_mutex* FSecond;
};

// Progress reports: 0 at the start, then whenever the percentage has grown
// by the step, and 100 at the end unless that was the last value reported.
class TCopyProgress {
public:
    TCopyProgress(void* ClientData, pCopyFileCallback Callback, std::string FileName,
                  uint16_t Step)
        : FClientData(ClientData), FCallback(Callback), FFileName(std::move(FileName)),
          FStep(Step) {}

    void SetTotal(int64_t Total) { FTotal = Total; }
    void Start() { Report(0); }
    void Update(int64_t Done) {
        const uint16_t Percent = PercentOf(Done);
        if (Percent >= FLast + FStep) Report(Percent);
    }
    void Finish() {
        if (!FReported || FLast != 100) Report(100);
    }

private:
    uint16_t PercentOf(int64_t Done) const {
        if (FTotal <= 0 || Done >= FTotal) return 100;
        if (Done <= 0) return 0;
        return static_cast<uint16_t>(static_cast<double>(Done) / static_cast<double>(FTotal) *
                                     100.0);
    }
    void Report(uint16_t Percent) {
        FLast = Percent;
        FReported = true;
        if (FCallback) FCallback(FClientData, FFileName, Percent);
    }

    void* FClientData;
    pCopyFileCallback FCallback;
    std::string FFileName;
    uint32_t FStep;
    int64_t FTotal = 0;
    uint32_t FLast = 0;
    bool FReported = false;
};

bool WriteExactly(TBaseFile* File, int32_t Handle, const void* Buffer, int32_t Count) {
    return File->Write(Handle, Buffer, Count) == Count;
}

void PutInt32(uint8_t* Target, int32_t Value) {
    const uint32_t U = static_cast<uint32_t>(Value);
    for (int I = 0; I < 4; ++I) Target[I] = static_cast<uint8_t>(U >> (8 * I));
}

int32_t GetInt32(const uint8_t* Source) {
    uint32_t U = 0;
    for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(Source[I]) << (8 * I);
    return static_cast<int32_t>(U);
}

struct TMallocBlock {
    void* Data = nullptr;
    ~TMallocBlock() { std::free(Data); }
};

// The engine error code of a raised compression step, negated.
int32_t StepFailure(const std::exception& E, int32_t Fallback) {
    if (dynamic_cast<const EVESKAREngineError*>(&E))
        return -int32_t(TDataEngine::ConvertExceptionToCode(E));
    return Fallback;
}

// Writes the whole of From (from its start) at To's position, raw or as a
// compressed stream. The callers hold both file sections.
int32_t WriteCopy(TDataEngine& Engine, TBaseFile* From, int32_t FromHandle, TBaseFile* To,
                  int32_t ToHandle, uint8_t Compression, TCopyProgress& Progress) {
    Progress.Start();
    if (Compression != 0) {
        uint8_t Header[CopyStreamHeaderSize];
        std::memcpy(Header, &CompressionStreamDigest(), sizeof(TMD5Digest));
        Header[16] = Compression;
        if (!WriteExactly(To, ToHandle, Header, CopyStreamHeaderSize)) return WriteFailed;
    }
    const int64_t Total = From->Seek(FromHandle, SeekFromEnd, 0);
    if (Total < 0 || From->Seek(FromHandle, SeekFromBeginning, 0) != 0) return ReadFailed;
    Progress.SetTotal(Total);
    std::vector<uint8_t> Buffer(CopyPieceSize);
    int64_t Done = 0;
    // Exactly Total bytes: a stream's reader is told this size.
    while (Done < Total) {
        const int32_t Wanted = static_cast<int32_t>(std::min<int64_t>(CopyPieceSize, Total - Done));
        const int32_t Count = From->Read(FromHandle, Buffer.data(), Wanted);
        if (Count != Wanted) return ReadFailed;
        if (Compression == 0) {
            if (!WriteExactly(To, ToHandle, Buffer.data(), Count)) return WriteFailed;
        } else {
            TMallocBlock Packed;
            int32_t PackedBytes = 0;
            try {
                Engine.Compress(Buffer.data(), Count, PackedBytes, Packed.Data, Compression);
            } catch (const std::exception& E) {
                return StepFailure(E, CompressFailed);
            }
            // A piece the readers would refuse (a host's compression step may
            // give any size) must not make a stream that cannot be read back.
            if (PackedBytes < 1 || PackedBytes > CopyMaxStoredPieceSize) return CompressFailed;
            uint8_t Length[4];
            PutInt32(Length, PackedBytes);
            if (!WriteExactly(To, ToHandle, Length, 4) ||
                !WriteExactly(To, ToHandle, Packed.Data, PackedBytes))
                return WriteFailed;
        }
        Done += Count;
        Progress.Update(Done);
    }
    Progress.Finish();
    return 0;
}

// Reads a copy stream from From's position. Total < 0: the stream runs to the
// end of the source (a whole file); otherwise it holds Total bytes of data.
// To nil: the stream is only passed over. Progress may be nil.
class TStreamReader {
public:
    TStreamReader(TDataEngine& Engine, TBaseFile* From, int32_t FromHandle, TBaseFile* To,
                  int32_t ToHandle, int64_t Total, TCopyProgress* Progress)
        : FEngine(Engine), FFrom(From), FFromHandle(FromHandle), FTo(To), FToHandle(ToHandle),
          FTotal(Total), FProgress(Progress) {}

    int32_t Run() {
        const int64_t Start = FFrom->Seek(FFromHandle, SeekFromCurrent, 0);
        if (Start < 0) return ReadFailed;
        if (FTo && FTo->Seek(FToHandle, SeekFromBeginning, 0) != 0) return WriteFailed;
        // Progress of a whole file counts stored bytes against its size.
        int64_t SourceSize = 0;
        if (FTotal < 0) {
            SourceSize = FFrom->Seek(FFromHandle, SeekFromEnd, 0);
            if (SourceSize < 0 || FFrom->Seek(FFromHandle, SeekFromBeginning, Start) != Start)
                return ReadFailed;
        }
        if (FProgress) FProgress->Start();
        TMD5Digest Digest;
        const int32_t DigestBytes = FFrom->Read(FFromHandle, &Digest, sizeof(Digest));
        if (DigestBytes < 0) return ReadFailed;
        int32_t Result;
        if (DigestBytes == int32_t(sizeof(Digest)) &&
            MD5DigestsEqual(Digest, CompressionStreamDigest())) {
            uint8_t Level;
            if (FFrom->Read(FFromHandle, &Level, 1) != 1) return ReadFailed;
            if (FProgress)
                FProgress->SetTotal(FTotal < 0 ? SourceSize - CopyStreamHeaderSize : FTotal);
            Result = ReadCompressed();
        } else {
            if (FFrom->Seek(FFromHandle, SeekFromBeginning, Start) != Start) return ReadFailed;
            if (FProgress) FProgress->SetTotal(FTotal < 0 ? SourceSize : FTotal);
            Result = ReadRaw();
        }
        if (Result < 0) return Result;
        // The target ends where the copy ends (an older, longer content goes).
        if (FTo && FTo->Write(FToHandle, nullptr, 0) != 0) return WriteFailed;
        if (FProgress) FProgress->Finish();
        return 0;
    }

private:
    int32_t Put(const void* Data, int32_t Count) {
        if (FTo && !WriteExactly(FTo, FToHandle, Data, Count)) return WriteFailed;
        FDone += Count;
        return 0;
    }

    int32_t ReadCompressed() {
        std::vector<uint8_t> Stored(CopyMaxStoredPieceSize);
        int64_t StoredDone = 0;
        bool ShortPieceSeen = false;
        while (FTotal < 0 || FDone < FTotal) {
            uint8_t LengthBytes[4];
            const int32_t Count = FFrom->Read(FFromHandle, LengthBytes, 4);
            if (Count == 0 && FTotal < 0) break;  // the end of the file
            if (Count != 4) return ReadFailed;
            const int32_t Length = GetInt32(LengthBytes);
            if (Length < 1 || Length > CopyMaxStoredPieceSize) return ReadFailed;
            if (FFrom->Read(FFromHandle, Stored.data(), Length) != Length) return ReadFailed;
            // Only the last piece may be shorter than a full piece.
            if (ShortPieceSeen) return InflateFailed;
            TMallocBlock Piece;
            int32_t PieceBytes = 0;
            try {
                FEngine.Decompress(Stored.data(), Length, PieceBytes, Piece.Data, CopyPieceSize);
            } catch (const std::exception& E) {
                return StepFailure(E, InflateFailed);
            }
            if (PieceBytes < 1) return InflateFailed;
            if (FTotal >= 0 && PieceBytes != std::min<int64_t>(CopyPieceSize, FTotal - FDone))
                return InflateFailed;
            ShortPieceSeen = PieceBytes < CopyPieceSize;
            if (const int32_t Result = Put(Piece.Data, PieceBytes); Result < 0) return Result;
            StoredDone += 4 + int64_t(Length);
            if (FProgress) FProgress->Update(FTotal < 0 ? StoredDone : FDone);
        }
        return 0;
    }

    int32_t ReadRaw() {
        std::vector<uint8_t> Buffer(CopyPieceSize);
        while (FTotal < 0 || FDone < FTotal) {
            const int32_t Wanted =
                FTotal < 0 ? CopyPieceSize
                           : static_cast<int32_t>(std::min<int64_t>(CopyPieceSize, FTotal - FDone));
            const int32_t Count = FFrom->Read(FFromHandle, Buffer.data(), Wanted);
            if (Count < 0 || (FTotal >= 0 && Count != Wanted)) return ReadFailed;
            if (const int32_t Result = Put(Buffer.data(), Count); Result < 0) return Result;
            if (FProgress) FProgress->Update(FDone);
            if (Count < Wanted) break;  // the end of a whole file
        }
        return 0;
    }

    TDataEngine& FEngine;
    TBaseFile* FFrom;
    int32_t FFromHandle;
    TBaseFile* FTo;
    int32_t FToHandle;
    int64_t FTotal;
    TCopyProgress* FProgress;
    int64_t FDone = 0;
};

}  // namespace

int32_t TDataEngine::CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory,
                                const std::string& ToName, uint8_t Compression,
                                void* ClientData, pCopyFileCallback CopyFileCallback,
                                uint16_t ProgressPercent) {
    if (!FromFile) return ReadFailed;
    if (Compression > 9) return CompressFailed;
    TBaseFile* ToFile = nullptr;
    const int32_t ToHandle = CreateFile(ToName, ToIsMemory, ToFile);
    if (ToHandle < 0) return ToHandle;
    int32_t Result;
    try {
        TCopyProgress Progress(ClientData, CopyFileCallback, FromFile->FileName(),
                               ProgressPercent);
        TCopySections Sections(FromFile, ToFile);
        Result = WriteCopy(*this, FromFile, FromHandle, ToFile, ToHandle, Compression, Progress);
    } catch (...) {
        CloseFile(ToFile, ToIsMemory, ToHandle);
        DeleteFile(ToName, ToIsMemory);
        throw;
    }
    CloseFile(ToFile, ToIsMemory, ToHandle);
    // A partial copy must not pass for a whole one.
    if (Result < 0) DeleteFile(ToName, ToIsMemory);
    return Result;
}

int32_t TDataEngine::CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                                  int32_t ToHandle, uint8_t Compression, void* ClientData,
                                  pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    if (!FromFile) return ReadFailed;
    if (!ToFile) return WriteFailed;
    if (Compression > 9) return CompressFailed;
    TCopyProgress Progress(ClientData, CopyFileCallback, FromFile->FileName(), ProgressPercent);
    TCopySections Sections(FromFile, ToFile);
    return WriteCopy(*this, FromFile, FromHandle, ToFile, ToHandle, Compression, Progress);
}

int32_t TDataEngine::CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory,
                                  const std::string& FromName, void* ClientData,
                                  pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
    if (!ToFile) return WriteFailed;
    TBaseFile* FromFile = nullptr;
    TFileOpenFlags Flags;
    Flags.Exclusive = true;
    const int32_t FromHandle = OpenFile(FromName, FromIsMemory, FromFile, Flags);
    if (FromHandle < 0) return FromHandle;
    int32_t Result;
    try {
        TCopyProgress Progress(ClientData, CopyFileCallback, ToFile->FileName(), ProgressPercent);
        TCopySections Sections(ToFile, FromFile);
        if (FromFile->Seek(FromHandle, SeekFromBeginning, 0) != 0) {
            Result = ReadFailed;
        } else {
            TStreamReader Reader(*this, FromFile, FromHandle, ToFile, ToHandle, -1, &Progress);
            Result = Reader.Run();
        }
    } catch (...) {
        CloseFile(FromFile, FromIsMemory, FromHandle);
        throw;
    }
    CloseFile(FromFile, FromIsMemory, FromHandle);
    return Result;
}

int32_t TDataEngine::CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                                    int32_t FromHandle, int64_t TotalBytes, void* ClientData,
                                    pCopyFileCallback CopyFileCallback,
                                    uint16_t ProgressPercent) {
    if (!FromFile || TotalBytes < 0) return ReadFailed;
    if (!ToFile) return WriteFailed;
    TCopyProgress Progress(ClientData, CopyFileCallback, ToFile->FileName(), ProgressPercent);
    TCopySections Sections(ToFile, FromFile);
    TStreamReader Reader(*this, FromFile, FromHandle, ToFile, ToHandle, TotalBytes, &Progress);
    return Reader.Run();
}

int32_t TDataEngine::SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes) {
    if (!FromFile || TotalBytes < 0) return ReadFailed;
    TCopySections Sections(FromFile, nullptr);
    TStreamReader Reader(*this, FromFile, FromHandle, nullptr, 0, TotalBytes, nullptr);
    return Reader.Run();
}

}  // namespace veskar
