/*
 * Reads the NDA answer and writes it back, using plain defaults for missing scalars and null for a
 * missing document.
 */
#include "app/model/nda_response.h"

using namespace json_read;

NdaData NdaData::fromJson(const Json& json) {
  requireObject(json, "NdaData");
  NdaData d;
  d.id = optionalInt(json, "id").value_or(0);
  d.ndaLink = stringOrEmpty(json, "nda_link");
  return d;
}

Json NdaData::toJson() const { return Json{{"id", id}, {"nda_link", ndaLink}}; }

NdaResponse NdaResponse::fromJson(const Json& json) {
  requireObject(json, "NdaResponse");
  NdaResponse r;
  r.success = optionalBool(json, "success").value_or(false);
  // An empty "data" object still gives a present NdaData, with id 0 and an empty link.
  if (const Json* data = optionalObject(json, "data")) r.data = NdaData::fromJson(*data);
  return r;
}

Json NdaResponse::toJson() const {
  Json j = Json::object();
  j["success"] = success;
  j["data"] = data ? data->toJson() : Json();
  return j;
}
