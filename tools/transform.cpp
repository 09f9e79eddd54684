/*
 * Runs one compress or expand pass over the input file. The zlib engine writes, by name, into a
 * PendingOutput temporary beside OUT, and the temporary is committed over OUT only after the run
 * finishes. Engine exceptions become ToolError texts naming the input or the output, and every
 * write first checks for a held termination request.
 */
#include "transform.h"

#include <memory>
#include <string>
#include <system_error>

#include "engine/file_endpoints.h"
#include "engine/zlib_engines.h"
#include "launcher_file.h"
#include "pending_output.h"

namespace kelvast::pack {

namespace fs = std::filesystem;

namespace {

// The file output, stopping at a held request to end the program before
// each write.
class StoppableOutput : public EngineOutput {
 public:
  explicit StoppableOutput(EngineOutput& inner) : inner_(inner) {}
  void Open() override { inner_.Open(); }
  void Close() override { inner_.Close(); }
  // The check comes before inner_.Write, so a held request stops the run before more bytes reach
  // the temporary file. The count the inner output returns passes through unchanged.
  std::uint16_t Write(const void* buffer, std::uint16_t count) override {
    StopIfTerminationRequested();
    return inner_.Write(buffer, count);
  }

 private:
  EngineOutput& inner_;
};

}  // namespace

void TransformFile(const TransformRequest& request) {
  const fs::path& in = request.in;
  const fs::path& out = request.out;
  const char* verb = request.compress ? "compress" : "expand";
  std::error_code ec;
  // When the check itself fails, the input counts as not a regular file, and exists then chooses
  // which reason is shown.
  if (!fs::is_regular_file(in, ec)) {
    throw ToolError(in.string() + ": cannot read: " +
                    (fs::exists(in, ec) ? std::string("not a regular file") : std::string("no such file")));
  }
  if (out.filename().empty() || fs::is_directory(out, ec)) {
    throw ToolError(out.string() + ": cannot write: not a file name");
  }
  PendingOutput temp(out);
  temp.CloseForWriter();  // made exclusively; the engine's output opens it again by name
  const std::string inName = fs::absolute(in).string();
  const std::string tempName = fs::absolute(temp.TempPath()).string();
  try {
    FileEngineInput input(inName.c_str());
    FileEngineOutput file(tempName.c_str());
    StoppableOutput output(file);
    std::unique_ptr<DataEngine> engine;
    if (request.compress) {
      auto compressor = std::make_unique<ZlibCompressEngine>();
      compressor->SetLevel(request.level);
      engine = std::move(compressor);
    } else {
      engine = std::make_unique<ZlibExpandEngine>();
    }
    engine->PreRun();
    engine->Run(input, output);
    engine->PostRun();
  } catch (const FileEngineInput::Xerr&) {
    throw ToolError(in.string() + ": cannot read the file");
  } catch (const FileEngineOutput::Xerr&) {
    throw ToolError(out.string() + ": cannot write the file");
  } catch (const ZlibExpandEngine::XZlib& e) {
    throw ToolError(in.string() + ": not a complete zlib stream (" +
                    (e.why().empty() ? std::string("cut short") : e.why()) + ")");
  } catch (const xmsg& e) {
    throw ToolError(in.string() + ": " + verb + " failed (" + e.why() + ")");
  }
  // Reached only when PreRun, Run and PostRun all returned. An existing OUT is replaced, and the
  // result is not made executable.
  temp.Commit(/*replace=*/true, /*executable=*/false);
}

}  // namespace kelvast::pack
