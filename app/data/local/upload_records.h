#pragma once

// The upload records in the per-user store: what the upload queue keeps of every chunk until it
// is submitted, so that a restart or a crash loses none.
//
// One record per (request, user) under the key "<requestId>_<userId>" holds
// {"<requestId>": [entry, ...]}; each entry has side keys of its own: "upload_state_<uniqueId>",
// "duration_fail_count_<path>" and "is_retry_<path>". The records are read and changed through
// the upload-record members of SharedPrefsHelper (shared_prefs_helper.h), which are defined in
// upload_records.cpp and change one record at a time under its lock.

#include <nlohmann/json.hpp>

// Stored by index under "upload_state_" + uniqueId.
enum class UploadState { notStarted = 0, uploading, uploadCompleted, submitting, submitFailed, uploadFailed };

// One upload entry: the JSON object stored in an upload record.
using UploadQueueEntry = nlohmann::ordered_json;
