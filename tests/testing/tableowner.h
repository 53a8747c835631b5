// A stand-in for the open table that owns a table file, for the tests of
// the table files without a database.
#pragma once

#include <string>

#include "storage/bufferedfile.h"

namespace veskar::testkit {

// Answers what a table file asks its table from plain members: the names
// for messages, the transaction state, the written-to flag and the
// session's flush and change-detection settings.
struct TTestTableOwner : TBufferedFileOwner {
    std::string TableName = "customer";
    std::string DatabaseName = "Sales";
    bool InTransaction = false;
    bool WrittenTo = false;
    bool ForceFlush = false;
    bool Strict = false;

    std::string OwnerTableName() const override { return TableName; }
    std::string OwnerDataDirectoryName() const override { return DatabaseName; }
    bool OwnerInTransaction() const override { return InTransaction; }
    bool OwnerWrittenTo() const override { return WrittenTo; }
    void SetOwnerWrittenTo(bool Value) override { WrittenTo = Value; }
    bool OwnerForceBufferFlush() const override { return ForceFlush; }
    bool OwnerStrictChangeDetection() const override { return Strict; }
};

}  // namespace veskar::testkit
