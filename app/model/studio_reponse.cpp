/*
 * Parses the studio list: the outer object's parser runs the studio parser on each entry of
 * "data".
 */
#include "app/model/studio_reponse.h"

using namespace json_read;

StudioData StudioData::fromJson(const Json& json) {
  requireObject(json, "StudioData");
  StudioData s;
  s.name = cutShown(optionalString(json, "name"));
  s.userOwnerName = cutShown(optionalString(json, "user_owner_name"));
  s.userOwnerEmail = cutShown(optionalString(json, "user_owner_email"));
  s.avatar = boundedAddress(optionalString(json, "avatar"));
  s.isUserBlocked = optionalBool(json, "is_user_blocked");
  return s;
}

StudioListResponse StudioListResponse::fromJson(const Json& json) {
  requireObject(json, "StudioListResponse");
  StudioListResponse r;
  r.isVorlaMember = optionalBool(json, "is_vorla_member");
  // The list is asked for as required, unlike the flag above, which may stay nullopt; an empty
  // studio is thus not mistaken for missing data.
  r.data = objectList<StudioData>(json, "data", &StudioData::fromJson, /*required=*/true);
  return r;
}
