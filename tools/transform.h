// compress and expand: one run of the data engine library, FileEngineInput ->
// zlib engine -> FileEngineOutput, into a temporary file beside OUT that
// replaces OUT only when the run succeeded.
#pragma once

#include <filesystem>

namespace kelvast::pack {

struct TransformRequest {
  std::filesystem::path in;
  std::filesystem::path out;
  bool compress = true;  // else expand
  int level = 9;         // compress only, 0 to 9
};

// Throws ToolError naming the file and the reason, or TerminationRequest at a
// held request to end the program; the temporary file is gone either way.
void TransformFile(const TransformRequest& request);

}  // namespace kelvast::pack
