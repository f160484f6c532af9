// Every byte the self-update reads from an update source passes through here: the manifest
// and the package it names, from an https URL, a file URL or a local or share path. Content
// streams in chunks of at most 64 KiB into a sink, under a byte cap. No policy is applied
// here (callers test IsSourceAllowed first); no state, safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lmj {

struct FetchResult {
    bool ok = false;
    uint32_t status = 0;  // HTTP status; 200 after a local read; 0 when none came
    int64_t total = 0;    // bytes received, including the chunk that crossed the cap
    std::wstring error;   // empty when a sink refused
};

// Receives one chunk; false stops the transfer as a failure without a text.
using ByteSink = std::function<bool(const char* data, uint32_t size)>;

// Appends every chunk to the string.
ByteSink StringSink(std::string* out);
// Writes every chunk to the open file handle (a HANDLE) with one write call.
ByteSink FileSink(void* file_handle);

constexpr int64_t kManifestCapBytes = 1048576;  // 1 MiB
// The one limit of a package: the largest size a manifest may state and the most the download
// takes (80 MiB), so a package the manifest check accepts is never stopped half way.
constexpr int64_t kPackageCapBytes = 83886080;

// File URLs and paths are read from disk, other addresses over HTTP(S). A cap of 0 or less
// means none. A transfer that ends before the announced length is a failure.
bool FetchSource(const std::wstring& source, int timeout_sec, int64_t cap, const ByteSink& sink, FetchResult* result);
bool HttpGetToSink(const std::wstring& url, int timeout_sec, int64_t cap, const ByteSink& sink, FetchResult* result);
bool ReadLocalToSink(const std::wstring& path, int64_t cap, const ByteSink& sink, FetchResult* result);

// The whole content as bytes; `error` is written only on failure.
bool FetchToString(const std::wstring& source, int timeout_sec, int64_t cap, std::string* out, std::wstring* error);
// The content into a new file at `path`; a failed fetch leaves no file there.
bool FetchToFile(const std::wstring& source, int timeout_sec, int64_t cap, const std::wstring& path, int64_t* bytes,
                 std::wstring* error);

// The system's text for an error code, trimmed; "err=<code>" when it has none.
std::wstring SystemErrorMessage(uint32_t code);

}  // namespace lmj
