/*
 * Shares parsed images across the process through a map keyed by normalized path and guarded by a
 * mutex.
 */
#include "host/board/image_cache.h"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace board {
namespace {

struct CachedImage {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  std::shared_ptr<const image::PeImage> image;
};

std::mutex cache_lock;
std::map<std::string, CachedImage> cache;

}  // namespace

std::shared_ptr<const image::PeImage> ReadImageOnce(const std::filesystem::path& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  std::filesystem::file_time_type changed = std::filesystem::last_write_time(path, error);
  // Without a write time there is nothing to compare later, so this result is not cached.
  if (error) return std::make_shared<const image::PeImage>(image::PeImage::ReadFile(path));
  std::string key = path.lexically_normal().string();
  {
    std::lock_guard guard(cache_lock);
    auto found = cache.find(key);
    if (found != cache.end() && found->second.size == size && found->second.changed == changed) {
      return found->second.image;
    }
  }
  // Parsed outside the lock so that other threads need not wait. Two threads may parse the same
  // file at once; the later one's entry stays, and the other's image lives on through its shared
  // pointer.
  auto parsed = std::make_shared<const image::PeImage>(image::PeImage::ReadFile(path));
  std::lock_guard guard(cache_lock);
  cache[key] = {size, changed, parsed};
  return parsed;
}

}  // namespace board
