#pragma once

#include "platform/data_protection.h"

namespace stowline::platform {

// The Windows Data Protection API in user scope.
class DpapiProtection final : public DataProtection {
public:
    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray blob) override;
};

} // namespace stowline::platform
