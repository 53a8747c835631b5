// A fresh scratch directory for the files of one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace veskar::testkit {

// A new directory "<Prefix>-XXXXXX" in the system's temporary directory,
// removed with everything in it at the end. A directory that cannot be made
// is an error (std::runtime_error), so no test works in an unknown place.
class TTempDirectory {
public:
    explicit TTempDirectory(const std::string& Prefix = "veskar") {
        std::error_code Error;
        std::filesystem::path Base = std::filesystem::temp_directory_path(Error);
        if (Error) Base = "/tmp";
        std::string Template = (Base / (Prefix + "-XXXXXX")).string();
        if (!mkdtemp(Template.data()))
            throw std::runtime_error("cannot make a temporary directory " + Template);
        // Without links on the way, so that it compares equal to the paths
        // the system reports (the current directory, say).
        FPath = std::filesystem::canonical(Template, Error).string();
        if (Error) FPath = Template;
    }
    ~TTempDirectory() {
        std::error_code Error;
        std::filesystem::remove_all(FPath, Error);
    }
    TTempDirectory(const TTempDirectory&) = delete;
    TTempDirectory& operator=(const TTempDirectory&) = delete;

    // The directory, without a trailing "/".
    const std::string& Path() const { return FPath; }
    // The directory with a trailing "/", the form a database directory is
    // given in (a file name appended to it names a file in it).
    std::string Dir() const { return FPath + "/"; }
    // A file in the directory.
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }
    // Makes an empty file in the directory.
    void Touch(const std::string& Name) const { std::ofstream(File(Name)).flush(); }

private:
    std::string FPath;
};

}  // namespace veskar::testkit
