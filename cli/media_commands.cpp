// Subcommands over audio files: tags, titles, durations, decoding.

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/commands.h"
#include "cli/file.h"
#include "common/sample.h"
#include "media/source.h"
#include "media/tags.h"
#include "media/titles.h"

namespace zc::cli {

namespace {

int tags(const Command& self, const Args& a) {
  if (a.size() != 1) return usageError(self);
  const Tags t = ReadTags(a[0], true);
  printJson({{"artist", t.artist}, {"title", t.title}, {"picture_bytes", t.picture.size()}});
  return 0;
}

int title(const Command& self, const Args& a) {
  // The two tags come as a pair: one argument is the path alone, three add artist and song, and
  // two is a usage error. When left out, both reach SongInfo as empty strings.
  if (a.size() != 1 && a.size() != 3) return usageError(self);
  const std::string artist = a.size() == 3 ? a[1] : "";
  const std::string song = a.size() == 3 ? a[2] : "";
  const SongInfoResult r = SongInfo(a[0], artist, song);
  printJson({{"artist", r.artist}, {"song", r.song}, {"title", r.title}});
  return 0;
}

int clean(const Command& self, const Args& a) {
  if (a.size() != 1) return usageError(self);
  printJson({{"clean", CleanTitle(a[0])}});
  return 0;
}

int duration(const Command& self, const Args& a) {
  if (a.size() != 1) return usageError(self);
  printJson({{"ns", ProbeDuration(a[0])}});
  return 0;
}

int decode(const Command& self, const Args& a) {
  if (a.size() != 2) return usageError(self);
  // The input is opened before OUT is created: "wb" truncates, so an input that can't be opened
  // leaves an existing OUT as it was.
  auto opened = OpenSource(a[0]);
  if (!opened) return fail(opened.error().text);
  // Only a reference: `opened` keeps the source alive, so it must stay in scope until TotalFrames
  // is read below.
  Source& src = *opened.value();

  File out(std::fopen(a[1].c_str(), "wb"));
  if (!out) return fail("No se pudo crear " + a[1]);

  // The same block the mixer pulls per render: 1152 stereo frames.
  std::vector<int16_t> block(kBlockSamples);
  std::vector<unsigned char> bytes(2 * block.size());
  int64_t frames = 0;
  for (;;) {
    const size_t n = src.Read(block);
    if (n == 0) break;
    // Low byte first on any host. The sample -2 becomes 0xFFFE and is stored as FE FF.
    for (size_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint16_t>(block[i]);
      bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    if (std::fwrite(bytes.data(), 1, 2 * n, out.get()) != 2 * n) {
      return fail("No se pudo escribir " + a[1]);
    }
    // Samples are interleaved left and right, so 2304 samples count as 1152 frames.
    frames += static_cast<int64_t>(n / 2);
  }
  // Closing flushes what stdio still buffers, so a full disk may show up only here. release()
  // gives up ownership first, or File would close the handle a second time.
  if (std::fclose(out.release()) != 0) return fail("No se pudo escribir " + a[1]);
  // total_frames is what the source reports, frames what was actually decoded, so a caller can
  // compare them.
  printJson({{"total_frames", src.TotalFrames()}, {"frames", frames}});
  return 0;
}

}  // namespace

std::vector<Command> mediaCommands() {
  return {
      {"tags", "FILE", "Artista, título y tamaño de la carátula de las etiquetas ID3.", tags},
      {"title", "PATH [TAG_ARTIST TAG_TITLE]", "Artista, canción y título limpio de una entrada.", title},
      {"clean", "TEXT", "Limpia un título (números de pista, comentarios, direcciones web…).", clean},
      {"duration", "FILE", "Duración del archivo en nanosegundos (0 si no se puede saber).", duration},
      {"decode", "FILE OUT", "Decodifica a OUT en s16le estéreo 44 100 Hz, en bloques de 2304 muestras.", decode},
  };
}

}  // namespace zc::cli
