// The project file ("OPCtagCfg.upt" and files the operator opens): archive bytes to and from
// ProjectConfig.
//
// Order: the writer stores servers and groups front first. The document puts every server and
// group it reads at the front of its list, so the reader returns servers and groups in the
// reverse of their stored order (A, B saved comes back B, A); items keep their order.
//
// Every count and length is checked against the bytes that are there before anything is read or
// allocated, so a damaged file fails with an archive error and never with a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gateway/opcclient/core/project_config.h"

namespace opcclient::core {

// Causes of a failed read, numbered like the archive exception causes of the document framework.
enum class ArchiveError {
  kNone = 0,
  kEndOfFile = 3,  // the bytes end before a record, a string or the records a count announces
  kBadSchema = 7,  // a server, group or item record whose version is not 1
};

struct ProjectReadResult {
  ArchiveError error = ArchiveError::kNone;
  // Byte offset where reading stopped (the file size after a complete read).
  size_t offset = 0;
  // On success the whole project. On failure the servers that were read completely before it,
  // as the document keeps them; the server being read when it failed is dropped.
  ProjectConfig project;

  bool ok() const { return error == ArchiveError::kNone; }
};

// The record version this gateway writes and the only one it reads.
inline constexpr uint32_t kProjectRecordVersion = 1;

std::vector<uint8_t> WriteProjectFile(const ProjectConfig& project);
ProjectReadResult ReadProjectFile(std::span<const uint8_t> bytes);

}  // namespace opcclient::core
