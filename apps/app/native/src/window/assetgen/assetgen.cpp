// Build-time tool: compresses every file below a folder with Brotli and writes
// a C++ source that embeds the compressed streams (.incbin) with a sorted index.
//
//   kl_assetgen --input DIR --output FILE.cpp --blobs DIR --function NAME
//
// Compressed streams are cached in the blobs folder under their content hash,
// so a rebuild only compresses files that changed; unused blobs are removed.
// A missing input folder gives an empty table.

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "window/brotli_codec.hpp"

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string url_path;  // "/dir/file.ext"
  fs::path source;
  std::size_t size = 0;
  std::string hash;
  fs::path blob;
  std::size_t stored = 0;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const void* data, std::size_t size) {
  // Files with the same content share one blob and may be packed at the same
  // time: each writer gets its own temporary file.
  static std::atomic<unsigned> writers{0};
  const fs::path tmp = path.string() + "." + std::to_string(writers++) + ".partial";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closed and checked here: a short write that only shows at the final
  // flush must not be renamed into place (a blob would stay cached cut short).
  out.close();
  if (!out) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Quality 11 is slow on multi-megabyte files; big files get 9, which is
// close in size and many times faster.
int quality_for(std::size_t size) { return size > (2u << 20) ? 9 : 11; }

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output, blobs;
  std::string function;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--input")
      input = argv[i + 1];
    else if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--blobs")
      blobs = argv[i + 1];
    else if (flag == "--function")
      function = argv[i + 1];
    else {
      std::cerr << "kl_assetgen: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (output.empty() || blobs.empty() || function.empty()) {
    std::cerr << "usage: kl_assetgen --input DIR --output FILE.cpp --blobs DIR --function NAME\n";
    return 2;
  }
  try {
    fs::create_directories(blobs);
    std::vector<Item> items;
    if (fs::is_directory(input)) {
      for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (!entry.is_regular_file()) continue;
        Item item;
        item.source = entry.path();
        item.url_path = "/" + fs::relative(entry.path(), input).generic_string();
        items.push_back(std::move(item));
      }
    } else {
      std::cerr << "kl_assetgen: warning: " << input << " does not exist; the asset table is empty\n";
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.url_path < b.url_path; });

    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    auto work = [&] {
      for (std::size_t i; (i = next++) < items.size();) {
        try {
          Item& item = items[i];
          const auto bytes = read_file(item.source);
          item.size = bytes.size();
          item.hash = sha256_hex(bytes);
          item.blob = fs::absolute(blobs / (item.hash + ".br"));
          if (!fs::exists(item.blob)) {
            const auto packed = keyloft::shell::brotli_compress(bytes, quality_for(bytes.size()));
            write_file(item.blob, packed.data(), packed.size());
          }
          item.stored = fs::file_size(item.blob);
        } catch (const std::exception& e) {
          std::lock_guard lock(error_mutex);
          error = e.what();
        }
      }
    };
    std::vector<std::thread> threads;
    const unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    if (!error.empty()) throw std::runtime_error(error);

    std::set<fs::path> used;
    for (const auto& item : items) used.insert(item.blob);
    for (const auto& entry : fs::directory_iterator(blobs)) {
      if (entry.path().extension() == ".br" && !used.count(fs::absolute(entry.path()))) fs::remove(entry.path());
    }

    std::ostringstream src;
    src << "// Generated by kl_assetgen. Do not edit.\n#include \"window/assets.hpp\"\n\n";
    const std::string prefix = "kl_asset_" + function + "_";
    src << "__asm__(\n  \".pushsection .rodata\\n\"\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string sym = prefix + std::to_string(i);
      std::string blob = items[i].blob.string();
      src << "  \".balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n" << sym << ":\\n\"\n";
      src << "  \".incbin \\\"\" " << cxx_string(blob) << " \"\\\"\\n\"\n";
    }
    src << "  \".popsection\\n\");\n\n";
    src << "extern \"C\" {\n";
    for (std::size_t i = 0; i < items.size(); ++i) src << "extern const unsigned char " << prefix << i << "[];\n";
    src << "}\n\nnamespace {\n";
    if (items.empty()) {
      src << "constexpr const keyloft::shell::AssetEntry* kEntries = nullptr;\n";
    } else {
      src << "constexpr keyloft::shell::AssetEntry kEntries[] = {\n";
      for (std::size_t i = 0; i < items.size(); ++i) {
        src << "    {" << cxx_string(items[i].url_path) << ", " << prefix << i << ", " << items[i].stored << "u, "
            << items[i].size << "u},\n";
      }
      src << "};\n";
    }
    src << "constexpr keyloft::shell::AssetTable kTable{kEntries, " << items.size() << "u};\n}  // namespace\n\n";
    src << "namespace keyloft::shell {\nconst AssetTable& " << function
        << "() { return kTable; }\n}  // namespace keyloft::shell\n";

    // Rewrite only on change so an unchanged page build recompiles nothing.
    const std::string text = src.str();
    std::string old;
    if (fs::exists(output)) {
      const auto bytes = read_file(output);
      old.assign(bytes.begin(), bytes.end());
    }
    if (old != text) write_file(output, text.data(), text.size());
  } catch (const std::exception& e) {
    std::cerr << "kl_assetgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
