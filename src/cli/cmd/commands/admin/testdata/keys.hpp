#pragma once

// Signing keys for tests, made by the openssl command-line tool in a temporary directory that
// is removed with the object.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelkora::commands::admin::testdata {

class KeyDir {
public:
    KeyDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "admin-keys-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir_ = tmpl;
    }
    ~KeyDir() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    KeyDir(const KeyDir&) = delete;
    KeyDir& operator=(const KeyDir&) = delete;

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs `openssl <args> -out <name>` and returns the file's path; empty on failure.
    std::string OpenSSL(const std::string& name, const std::string& args) const {
        std::string path = Path(name);
        std::string cmd = "openssl " + args + " -out '" + path + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    // A fresh P-256 key in PKCS#8 form.
    std::string P256(const std::string& name) const {
        return OpenSSL(name, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    }
    // The public key of a private key file, as PEM text.
    std::string PublicPEM(const std::string& privatePath) const {
        std::string pub = OpenSSL("pub-" + std::filesystem::path(privatePath).filename().string(),
                                  "pkey -pubout -in '" + privatePath + "'");
        std::ifstream f(pub);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path dir_;
};

}  // namespace zelkora::commands::admin::testdata
