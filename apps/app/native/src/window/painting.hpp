#pragma once
// How the web view paints. With no GPU render node (a virtual machine, a server, a desktop
// without a GPU driver), Mesa runs WebKit's GPU painting through an emulated driver on the CPU:
// several times the CPU of WebKit's own CPU painting, long frame gaps while playing, and web
// process crashes inside that driver under load. There the web processes are told to paint on
// the CPU. A value the user set in the environment is kept either way.
//
// Runs once on the main thread before the first web process starts (the variable is read when
// a web process starts and inherited from this process). No error texts: a folder that cannot
// be read counts as no GPU.

#include <filesystem>
#include <optional>
#include <string>

namespace keyloft::shell {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri_dir` holds a render node ("renderD" followed by its number).
bool has_render_node(const std::filesystem::path& dri_dir);

// The value to put in kCpuPaintingVariable, or none to leave the environment alone.
std::optional<std::string> cpu_painting_value(bool render_node, const char* current_value);

// Applies the choice for this machine's "/dev/dri" (or the folder given).
void choose_web_painting(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace keyloft::shell
