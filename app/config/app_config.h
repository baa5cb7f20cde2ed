#pragma once

#include <string>
#include <vector>

// The environment configuration of the application, selected once at start-up
// (Constants::setEnvironment). Its values come from the settings file (SettingsFile); the keys
// and ids among them are credentials and are never logged or shown.
struct AppConfig {
  std::string env;
  std::string graphqlUrl;  // apiBaseUrl + "playtest/api/graphql"
  std::string apiBaseUrl;
  // The notification socket's server; apiBaseUrl when empty.
  std::string socketUrl;
  std::string studioBaseUrl;
  std::string webBaseUrl;
  std::string googleClientId;
  // The Google authorization host of the browser sign-in ("https://accounts.google.com").
  std::string googleAuthHost;
  // The production studio host: the test login is never offered against it.
  std::string productionStudioHost;
  std::string storageBucket;
  std::string analyticsWriteKey;
  std::string storageAccessKeyId;
  std::string storageSecretAccessKey;
  // The profile-picture bucket's region and address template ("{bucket}", "{region}").
  std::string storageRegion;
  std::string storageEndpoint;
  std::string supportChatAppId;
  std::string supportChatAppKey;
  std::string supportChatDomain;
  std::string updateManifestUrl;
  // The built-in profile pictures a tester without one of their own is given. The setting
  // "profileImageUrls" (a list), else "images/profile/avatar_1.png" to "avatar_9.png" in the
  // profile-picture bucket; none without a bucket.
  std::vector<std::string> profileImageUrls;

  // Cloud storage of the recorded chunks: guest credentials from a Cognito identity pool, objects
  // written to the chunk bucket (transfer-acceleration address unless an endpoint is set).
  std::string cloudRegion;
  std::string cloudIdentityPoolId;
  std::string chunkBucket;
  // Optional address templates; "{bucket}" and "{region}" are filled in. Empty: the public AWS
  // addresses. Tests and local runs point these at a loopback peer.
  std::string chunkStorageEndpoint;
  std::string cloudIdentityEndpoint;

  // Not secret; built-in defaults when the settings file has none.
  std::string youtubeThumbnailHost;  // "https://img.youtube.com": "/vi/<id>/hqdefault.jpg"
  std::string youtubeWatchHost;      // "https://www.youtube.com": "/watch?v=<id>"
  std::string connectivityProbeUrl;  // answers a GET with 204 and an empty body
};
