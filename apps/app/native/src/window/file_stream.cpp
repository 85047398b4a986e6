#include "window/file_stream.hpp"

namespace keyloft::shell {

std::optional<OpenedFile> open_file_stream(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectPtr<GFileInputStream> input(g_file_read(file.get(), nullptr, nullptr));
  if (!input) return std::nullopt;
  // The size of what was opened, not of what the name points at later.
  GObjectPtr<GFileInfo> info(g_file_input_stream_query_info(
      input.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr));
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return std::nullopt;
  OpenedFile opened;
  opened.size = g_file_info_get_size(info.get());
  opened.stream.reset(G_INPUT_STREAM(input.release()));
  return opened;
}

}  // namespace keyloft::shell
