// Title cleaning runs once per added file on the playlist worker; a folder of a
// few thousand songs should be titled in well under a second.

#include <benchmark/benchmark.h>

#include "media/titles.h"

namespace {

void BM_CleanTitle(benchmark::State& state) {
  const std::string messy = "01 - Artista_-_Canción (Official Video) [HD] 128bpm www.sitio.com Version";
  for (auto _ : state) benchmark::DoNotOptimize(zc::CleanTitle(messy));
}
BENCHMARK(BM_CleanTitle);

void BM_CleanTitleAlreadyClean(benchmark::State& state) {
  const std::string clean = "Artista - Canción";
  for (auto _ : state) benchmark::DoNotOptimize(zc::CleanTitle(clean));
}
BENCHMARK(BM_CleanTitleAlreadyClean);

void BM_SongInfoFromFileName(benchmark::State& state) {
  const std::string path = "/home/locutor/Música/07. Artista - Canción (Letra) [HQ].mp3";
  for (auto _ : state) benchmark::DoNotOptimize(zc::SongInfo(path, "", ""));
}
BENCHMARK(BM_SongInfoFromFileName);

void BM_SongInfoFromTags(benchmark::State& state) {
  const std::string path = "/home/locutor/Música/pista.mp3";
  for (auto _ : state) benchmark::DoNotOptimize(zc::SongInfo(path, "Artista", "Canción (Remix) Versión"));
}
BENCHMARK(BM_SongInfoFromTags);

}  // namespace
