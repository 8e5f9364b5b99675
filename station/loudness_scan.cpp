#include "station/loudness_scan.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "media/loudness_cache.h"
#include "settings/files.h"
#include "station/now_playing.h"

namespace zc {

namespace {

// How often, at most, the cache file is written while files are measured:
// a long first scan keeps what it found if the program ends badly, without
// rewriting the file after every song.
constexpr auto kSaveEvery = std::chrono::seconds(5);
// A cache file larger than this is not a cache of ours.
constexpr std::uintmax_t kMaxCacheBytes = 64u << 20;

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string defaultLoudnessCache() {
  const std::string base = xdgFolder("XDG_CACHE_HOME", ".cache");
  // Nowhere to keep it: measured again in each run.
  return base.empty() ? "" : base + "/zorzalcast/volumen.json";
}

struct LoudnessScan::Impl {
  struct Item {
    std::string path;
    bool counted;  // part of progress(); a re-check of a known file is not
  };

  explicit Impl(LoudnessScan& owner, std::string file) : scan(owner), cacheFile(std::move(file)) {}

  LoudnessScan& scan;
  const std::string cacheFile;
  std::atomic<bool> stop{false};

  mutable std::mutex mu;
  std::condition_variable wake;  // the worker: work, stop
  std::condition_variable idle;  // WaitIdle
  std::deque<Item> queue;
  std::unordered_set<std::string> queued;  // the paths in queue
  std::string current;                     // being checked or measured; empty when none
  bool busy = false;
  LoudnessCache entries;                       // from the file and measured
  std::unordered_set<std::string> checked;     // entries confirmed against their file in this run
  std::unordered_set<std::string> failed;      // not measurable in this run
  bool dirty = false;
  bool saveFailed = false;  // said once per run; tried again after the next measure
  int done = 0;
  int total = 0;
  std::thread worker;

  bool isIdle() const { return queue.empty() && !busy; }

  void enqueue(const std::string& path, bool front) {
    if (path.empty() || failed.count(path) != 0) return;
    if (queued.count(path) != 0) {
      if (!front) return;
      const auto it = std::find_if(queue.begin(), queue.end(), [&](const Item& i) { return i.path == path; });
      Item item = std::move(*it);
      queue.erase(it);
      queue.push_front(std::move(item));
      return;
    }
    // Known and confirmed in this run: Add leaves it, Prefer looks at its
    // file once more (cheap: one stat) in case it changed since.
    const bool known = checked.count(path) != 0;
    if (path == current || (known && !front)) return;
    const Item item{path, !known};
    if (item.counted) ++total;
    queued.insert(path);
    if (front) {
      queue.push_front(item);
    } else {
      queue.push_back(item);
    }
  }

  void log(const std::string& line) {
    if (scan.Log) scan.Log(line);
  }

  void load() {
    if (cacheFile.empty()) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(cacheFile, ec);
    if (ec) return;  // none yet: written after the first measure
    std::string text;
    bool damaged = size > kMaxCacheBytes;
    if (!damaged) {
      std::ifstream in(cacheFile, std::ios::binary);
      if (!in) return;  // unreadable is not damaged: written anew after the first measure
      std::ostringstream buf;
      buf << in.rdbuf();
      text = std::move(buf).str();
    }
    LoudnessCache loaded = damaged ? LoudnessCache{} : parseLoudnessCache(text, damaged);
    if (damaged) {
      log("La caché de volumen \"" + cacheFile + "\" estaba dañada: se medirán de nuevo los archivos que falten.");
    }
    const std::lock_guard lk(mu);
    dirty = dirty || damaged;
    for (auto& [path, entry] : loaded) entries.try_emplace(path, entry);
  }

  void save() {
    LoudnessCache snapshot;
    {
      const std::lock_guard lk(mu);
      if (!dirty || cacheFile.empty()) return;
      snapshot = entries;
      dirty = false;
    }
    const std::filesystem::path file(cacheFile);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto written = replaceFile(file.parent_path().string(), file.filename().string(), encodeLoudnessCache(snapshot));
    // A folder that refuses (read-only, full) is said once; the next file
    // measured tries again, rather than a retry every few seconds.
    if (!written && !saveFailed) {
      saveFailed = true;
      log("No se pudo guardar la caché de volumen: " + written.error().text);
    }
  }

  // One file: confirmed from the cache when its stamp matches, otherwise
  // measured. Worker only, without the lock.
  void process(const Item& item) {
    const std::optional<FileStamp> stamp = stampOf(item.path);
    bool matched = false;
    bool fresh = false;  // known now, and not confirmed before in this run
    {
      const std::lock_guard lk(mu);
      const auto it = entries.find(item.path);
      if (stamp && it != entries.end() && it->second.stamp == *stamp) {
        matched = true;
        fresh = checked.insert(item.path).second;
        if (item.counted) ++done;
      } else {
        checked.erase(item.path);  // changed or gone: what was known no longer holds
      }
    }
    if (matched) {
      if (fresh && scan.OnMeasured) scan.OnMeasured(item.path);
      return;
    }

    auto measured = scan.measure ? scan.measure(item.path, &stop) : MeasureLoudness(item.path, &stop);
    if (stop.load()) return;
    {
      const std::lock_guard lk(mu);
      if (measured && stamp) {
        entries.insert_or_assign(item.path, LoudnessCacheEntry{*stamp, measured.value()});
        checked.insert(item.path);
        dirty = true;
      } else {
        // Not cached, and not tried again until the next run: a file that
        // cannot be decoded now will not be decodable a minute later.
        dirty = dirty || entries.erase(item.path) != 0;
        failed.insert(item.path);
      }
      if (item.counted) ++done;
    }
    if (measured && stamp) {
      if (scan.OnMeasured) scan.OnMeasured(item.path);
    } else {
      // Without a stamp the open failed too, but for a file that vanished
      // in between.
      const std::string why = measured ? "no se pudo leer el archivo" : measured.error().text;
      log("No se pudo medir el volumen de \"" + baseName(item.path) + "\": " + why);
    }
  }

  void run() {
    // The lowest priority there is: measuring is whatever the computer has
    // to spare, never a render's time. Where it is refused the worker runs
    // as an ordinary thread.
    sched_param param{};
    param.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);

    // The cache is read once there is something to look up in it: by then
    // the owner has set Log, which the reading may need.
    std::unique_lock lk(mu);
    wake.wait(lk, [&] { return stop.load() || !queue.empty(); });
    if (!stop.load()) {
      lk.unlock();
      load();
      lk.lock();
    }
    auto lastSave = std::chrono::steady_clock::now();
    while (!stop.load()) {
      if (queue.empty()) {
        busy = false;
        current.clear();
        done = total = 0;
        idle.notify_all();
        if (dirty) {
          wake.wait_until(lk, lastSave + kSaveEvery, [&] { return stop.load() || !queue.empty(); });
          if (queue.empty() && !stop.load()) {
            lk.unlock();
            save();
            lastSave = std::chrono::steady_clock::now();
            lk.lock();
          }
        } else {
          wake.wait(lk, [&] { return stop.load() || !queue.empty(); });
        }
        continue;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      queued.erase(item.path);
      current = item.path;
      busy = true;
      lk.unlock();
      process(item);
      if (std::chrono::steady_clock::now() - lastSave >= kSaveEvery) {
        save();
        lastSave = std::chrono::steady_clock::now();
      }
      lk.lock();
      current.clear();
    }
    busy = false;
    idle.notify_all();
  }
};

LoudnessScan::LoudnessScan(std::string cacheFile) : impl_(std::make_unique<Impl>(*this, std::move(cacheFile))) {
  impl_->worker = std::thread([this] { impl_->run(); });
}

LoudnessScan::~LoudnessScan() {
  {
    const std::lock_guard lk(impl_->mu);
    impl_->stop.store(true);
  }
  impl_->wake.notify_all();
  impl_->worker.join();
  impl_->save();
}

void LoudnessScan::Add(const std::vector<std::string>& paths) {
  {
    const std::lock_guard lk(impl_->mu);
    for (const std::string& p : paths) impl_->enqueue(p, false);
  }
  impl_->wake.notify_all();
}

void LoudnessScan::Prefer(const std::string& path) {
  {
    const std::lock_guard lk(impl_->mu);
    impl_->enqueue(path, true);
  }
  impl_->wake.notify_all();
}

std::optional<TrackLoudness> LoudnessScan::Lookup(const std::string& path) const {
  const std::lock_guard lk(impl_->mu);
  if (impl_->checked.count(path) == 0) return std::nullopt;
  const auto it = impl_->entries.find(path);
  if (it == impl_->entries.end()) return std::nullopt;
  return it->second.loudness;
}

LoudnessScan::Progress LoudnessScan::progress() const {
  const std::lock_guard lk(impl_->mu);
  return {impl_->done, impl_->total};
}

bool LoudnessScan::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lk(impl_->mu);
  return impl_->idle.wait_for(lk, limit, [&] { return impl_->isIdle() || impl_->stop.load(); });
}

}  // namespace zc
