#pragma once

#include <utility>

#include "app/services/cloud/cognito_credentials_provider.h"

namespace cloud {

// Credentials that never change: a configured key pair (no session token, never renewed).
class FixedCredentials : public CredentialsSource {
 public:
  explicit FixedCredentials(AwsCredentials c) : creds_(std::move(c)) {}
  QCoro::Task<AwsCredentials> credentials() override {
    // A copy: QCoro moves from an lvalue handed to co_return, which would empty the member.
    AwsCredentials copy = creds_;
    co_return copy;
  }
  void invalidate() override {}

 private:
  AwsCredentials creds_;
};

}  // namespace cloud
