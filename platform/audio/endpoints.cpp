/*
 * Asks the PulseAudio server for its input devices or its default output and copies the answers
 * into plain records. Each public call opens its own connection, holds the client's lock while it
 * sends requests, and waits for callbacks that fill a shared Query and signal the end. Cards are
 * loaded before devices, because a device carries only its card's index and the record wants the
 * name.
 */
#include "platform/audio/endpoints.h"

#include <map>

#include "platform/audio/pulse_client.h"

namespace platform::audio {
namespace {

// A missing list or key gives "", as a std::string must not be built from a null pointer.
std::string prop(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

// Port types exist from PulseAudio 14 on; built against older headers, every port is Unknown. With
// newer ones, Unknown means the server reports it so, while Other is a type without a value of its
// own here.
PortType portType(int type) {
#if PA_CHECK_VERSION(14, 0, 0)
  switch (type) {
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
      return PortType::Headphones;
    case PA_DEVICE_PORT_TYPE_HEADSET:
      return PortType::Headset;
    case PA_DEVICE_PORT_TYPE_MIC:
      return PortType::Microphone;
    case PA_DEVICE_PORT_TYPE_SPEAKER:
      return PortType::Speaker;
    case PA_DEVICE_PORT_TYPE_UNKNOWN:
      return PortType::Unknown;
    default:
      return PortType::Other;
  }
#else
  return PortType::Unknown;
#endif
}

PortAvailability availability(int available) {
  if (available == PA_PORT_AVAILABLE_NO) return PortAvailability::No;
  if (available == PA_PORT_AVAILABLE_YES) return PortAvailability::Yes;
  return PortAvailability::Unknown;
}

// Source and sink infos are separate types with the same field names, hence the template. Strings
// are copied because the info is only valid during the callback.
template <typename Info>
EndpointRecord recordOf(const Info* info, const std::map<uint32_t, std::string>& cards) {
  EndpointRecord r;
  r.id = info->name ? info->name : "";
  if (info->description) r.description = info->description;
  r.formFactor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  r.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
  r.busPath = prop(info->proplist, PA_PROP_DEVICE_BUS_PATH);
  // A device without a card has an index that is not in the map, so its cardName stays empty.
  if (auto it = cards.find(info->card); it != cards.end()) r.cardName = it->second;
  for (uint32_t i = 0; i < info->n_ports; ++i) {
    const auto* port = info->ports[i];
    PortRecord p;
    p.name = port->name ? port->name : "";
#if PA_CHECK_VERSION(14, 0, 0)
    p.type = portType(port->type);
#endif
    p.available = availability(port->available);
    p.active = port == info->active_port;
    r.ports.push_back(std::move(p));
  }
  return r;
}

struct Query {
  PulseClient client;
  std::map<uint32_t, std::string> cards;
  std::vector<EndpointRecord> records;
  std::string defaultSinkName;
  bool serverInfo = false;
};

// Needs a connected and locked client. The callback runs once per card and a last time with eol
// set and no info, which ends the wait.
Result loadCards(Query& q) {
  auto cb = [](pa_context*, const pa_card_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (info && info->name) query->cards[info->index] = info->name;
    if (eol) query->client.signal();
  };
  return q.client.waitOperation(pa_context_get_card_info_list(q.client.context(), cb, &q)) ? kOk : kErrorTimeout;
}

}  // namespace

Result listSources(std::vector<EndpointRecord>& out) {
  // Cleared first and filled only on success, so a failure leaves the list empty.
  out.clear();
  Query q;
  if (const Result r = q.client.connect("Vorla devices"); r != kOk) return r;
  q.client.lock();
  Result result = loadCards(q);
  if (result == kOk) {
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
      auto* query = static_cast<Query*>(userdata);
      if (info) {
        EndpointRecord r = recordOf(info, query->cards);
        r.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        query->records.push_back(std::move(r));
      }
      if (eol) query->client.signal();
    };
    if (!q.client.waitOperation(pa_context_get_source_info_list(q.client.context(), cb, &q))) {
      result = kErrorTimeout;
    }
  }
  q.client.unlock();
  if (result == kOk) out = std::move(q.records);
  return result;
}

std::optional<EndpointRecord> defaultSink() {
  Query q;
  if (q.client.connect("Vorla devices") != kOk) return std::nullopt;
  q.client.lock();
  auto serverCb = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (info && info->default_sink_name) query->defaultSinkName = info->default_sink_name;
    query->serverInfo = true;
    query->client.signal();
  };
  bool ok = q.client.waitOperation(pa_context_get_server_info(q.client.context(), serverCb, &q));
  if (ok && !q.defaultSinkName.empty()) ok = loadCards(q) == kOk;
  if (ok && !q.defaultSinkName.empty()) {
    auto sinkCb = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
      auto* query = static_cast<Query*>(userdata);
      if (info) query->records.push_back(recordOf(info, query->cards));
      if (eol) query->client.signal();
    };
    ok = q.client.waitOperation(
        pa_context_get_sink_info_by_name(q.client.context(), q.defaultSinkName.c_str(), sinkCb, &q));
  }
  q.client.unlock();
  // Also covers a server that names no default sink: both later steps are skipped and records
  // stays empty.
  if (!ok || q.records.empty()) return std::nullopt;
  return std::move(q.records.front());
}

}  // namespace platform::audio
