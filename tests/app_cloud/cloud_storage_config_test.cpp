/*
 * Checks how application settings become the cloud storage configuration: the addresses it builds,
 * the encoding of object keys in them, and the message that names an unusable setting. Each
 * configuration is made through fromAppConfig, so the mapping from settings is tested along with
 * the result. A further test covers the fixed credentials source. Nothing here contacts a service.
 */
#include "app/services/cloud/cloud_storage_config.h"

#include <gtest/gtest.h>

#include "app/config/app_config.h"
#include "app/services/cloud/fixed_credentials.h"
#include "qcoro_wait.h"

namespace {

using cloud::CloudStorageConfig;

// Sets no endpoints, so the addresses derived from region and bucket apply.
CloudStorageConfig configured() {
  AppConfig app;
  app.cloudRegion = "eu-west-1";
  app.cloudIdentityPoolId = "eu-west-1:pool";
  app.chunkBucket = "chunks";
  return CloudStorageConfig::fromAppConfig(app);
}

// A configured key pair is asked for again after the storage calls a token expired: the second
// answer must carry the same keys as the first.
TEST(FixedCredentials, GiveTheSameKeysEveryTime) {
  cloud::AwsCredentials keys;
  keys.accessKeyId = "AKIDEXAMPLE";
  keys.secretKey = "secret";
  cloud::FixedCredentials source(keys);
  for (int i = 0; i < 2; ++i) {
    const auto got = testing_support::waitFor(source.credentials());
    EXPECT_EQ(got.accessKeyId, "AKIDEXAMPLE") << "call " << i;
    EXPECT_EQ(got.secretKey, "secret") << "call " << i;
  }
}

TEST(CloudStorageConfig, DefaultsToTheAccelerateAddressAndEncodesKeys) {
  const auto c = configured();
  EXPECT_EQ(c.problem(), "");
  EXPECT_EQ(c.identityUrl(), "https://cognito-identity.eu-west-1.amazonaws.com/");
  struct Case {
    std::string key, url;
  };
  // Slashes separate segments and stay as they are, as does "~"; a space becomes %20, not "+".
  // Other characters are encoded byte by byte in UTF-8, so the two bytes C3 BC give %C3%BC.
  const Case cases[] = {
      {"game/user/video-1.mp4", "https://chunks.s3-accelerate.amazonaws.com/game/user/video-1.mp4"},
      {"My_Game/a b&c+d'e=f%g.mp4", "https://chunks.s3-accelerate.amazonaws.com/My_Game/a%20b%26c%2Bd%27e%3Df%25g.mp4"},
      {"j\xC3\xBCrgen/~x.mp4", "https://chunks.s3-accelerate.amazonaws.com/j%C3%BCrgen/~x.mp4"},
  };
  for (const auto& c2 : cases) EXPECT_EQ(c.objectUrl(c2.key), c2.url) << c2.key;
}

TEST(CloudStorageConfig, EndpointSettingsOverrideTheAddresses) {
  AppConfig app;
  app.cloudRegion = "us-east-1";
  app.cloudIdentityPoolId = "us-east-1:p";
  app.chunkBucket = "b";
  app.chunkStorageEndpoint = "http://127.0.0.1:9000/{bucket}/";
  app.cloudIdentityEndpoint = "http://127.0.0.1:9000/";
  const auto c = CloudStorageConfig::fromAppConfig(app);
  // The slash that ends the endpoint setting must not be doubled when the key is appended.
  EXPECT_EQ(c.objectUrl("k/v.mp4"), "http://127.0.0.1:9000/b/k/v.mp4");
  EXPECT_EQ(c.identityUrl(), "http://127.0.0.1:9000/");
}

TEST(CloudStorageConfig, NamesWhatIsMissing) {
  struct Case {
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(AppConfig&);
    std::string problem;
  };
  const Case cases[] = {
      {[](AppConfig& a) { a.cloudRegion.clear(); }, "the setting cloudRegion is empty"},
      {[](AppConfig& a) { a.cloudIdentityPoolId.clear(); }, "the setting cloudIdentityPoolId is empty"},
      {[](AppConfig& a) { a.chunkBucket.clear(); }, "the setting chunkBucket is empty"},
      {[](AppConfig& a) { a.chunkStorageEndpoint = "file:///tmp/{bucket}"; },
       "a cloud endpoint setting is not an http(s) address"},
  };
  for (const auto& c : cases) {
    AppConfig app;
    app.cloudRegion = "r";
    app.cloudIdentityPoolId = "r:p";
    app.chunkBucket = "b";
    // Spoils one setting of an otherwise complete configuration, so the reported problem can only
    // stem from that change.
    c.change(app);
    EXPECT_EQ(CloudStorageConfig::fromAppConfig(app).problem(), c.problem);
  }
}

}  // namespace
