#pragma once

#include <QString>
#include <QtGlobal>

struct evp_md_ctx_st;

namespace stowline {

// One running digest (MD5 or SHA-256) through OpenSSL's EVP interface, fed
// block by block; the transfer pipeline and the audit share it.
class RunningDigest {
public:
    enum Kind { Md5, Sha256 };

    explicit RunningDigest(Kind kind);
    ~RunningDigest();
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    void update(const char* data, qint64 length);
    // The digest can no longer be right (a block was lost): finish() gives
    // nothing.
    void fail() { _ok = false; }
    // Lower-case hex, or empty when OpenSSL failed or fail() was called.
    QString finish();

private:
    evp_md_ctx_st* _ctx;
    bool _ok = false;
};

} // namespace stowline
