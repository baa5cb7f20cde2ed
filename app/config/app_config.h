#pragma once

#include <string>

// The environment configuration of the application, selected once at start-up
// (Constants::setEnvironment). Its values come from the settings file (SettingsFile); the keys
// and ids among them are credentials and are never logged or shown.
struct AppConfig {
  std::string env;
  std::string graphqlUrl;  // apiBaseUrl + "playtest/api/graphql"
  std::string apiBaseUrl;
  std::string studioBaseUrl;
  std::string webBaseUrl;
  std::string googleClientId;
  std::string storageBucket;
  std::string analyticsWriteKey;
  std::string storageAccessKeyId;
  std::string storageSecretAccessKey;
  std::string supportChatAppId;
  std::string supportChatAppKey;
  std::string supportChatDomain;
  std::string updateManifestUrl;

  // Cloud storage of the recorded chunks: guest credentials from a Cognito identity pool, objects
  // written to the chunk bucket (transfer-acceleration address unless an endpoint is set).
  std::string cloudRegion;
  std::string cloudIdentityPoolId;
  std::string cloudUserPoolId;        // unused by guest uploads; kept with the pool it belongs to
  std::string cloudUserPoolClientId;  // likewise
  std::string chunkBucket;
  // Optional address templates; "{bucket}" and "{region}" are filled in. Empty: the public AWS
  // addresses. Tests and local runs point these at a loopback peer.
  std::string chunkStorageEndpoint;
  std::string cloudIdentityEndpoint;
};
