/*
 * Turns plain values into the status texts and colours. A bitrate passes through shownBitrate
 * before encoderLine words it, and statsLine extends that finished text. The indicator's text and
 * colour are chosen separately, so both need the same online flag and state text to agree.
 */
#include "ui/status.h"

#include <algorithm>

#include "common/bitrate.h"
#include "ui/format.h"

namespace zc {

int shownBitrate(int comboBitrate, bool streaming, int configured) {
  // The source is picked before the check: an unlisted list choice of 100 gives 128, even with 192
  // configured.
  return validBitrate(comboBitrate > 0 && !streaming ? comboBitrate : configured);
}

int shownBitrate(const std::string& format, int comboBitrate, bool streaming, int configured) {
  return validBitrateFor(format, comboBitrate > 0 && !streaming ? comboBitrate : configured);
}

QString encoderLine(int kbps) {
  return QString::asprintf("MP3 %d kbps · %s estéreo", kbps, kbps <= 64 ? "22 kHz" : "44.1 kHz");
}

QString encoderLine(const std::string& format, int kbps) {
  // Whatever is not Ogg is worded as MP3, with its 22 kHz rule.
  if (!isOgg(format)) return encoderLine(kbps);
  return QString::fromStdString(formatName(format)) +
         QString::asprintf(" %d kbps · %s estéreo", kbps, format == "opus" ? "48 kHz" : "44.1 kHz");
}

QString statsLine(const QString& encoder, bool online, int64_t onAirNs, int64_t bytes) {
  if (!online) return encoder;
  // Megabytes are decimal: 2,345,678 bytes read "2.3 MB".
  return encoder + QString::fromUtf8(" · ") + fmtDur(onAirNs) + QString::fromUtf8(" · ") +
         QString::asprintf("%.1f MB", static_cast<double>(bytes) / 1000000.0);
}

QString outputsSummary(int onAir, int total, int listeners) {
  QString text = QString("%1/%2 servidores al aire").arg(onAir).arg(total);
  // Zero listeners are still shown; only a negative count drops the part.
  if (listeners >= 0) text += QString::fromUtf8(" · %1 %2").arg(listeners).arg(listeners == 1 ? "oyente" : "oyentes");
  return text;
}

QString onAirText(bool online, const std::string& stateText, int64_t onAirNs) {
  if (!online) return QString::fromStdString(stateText).toUpper();
  QString text = QString::fromUtf8("● AL AIRE");
  if (onAirNs > 0) text += "   " + fmtDur(onAirNs);
  return text;
}

QColor onAirColour(bool online, const std::string& stateText, const Theme& th) {
  if (online) return th.LiveRed;
  if (stateText.rfind("Error", 0) == 0) return QColor(180, 83, 9);
  static const std::string ellipsis = "…";
  // "…" takes several bytes in UTF-8, so whole endings are compared; the size check stops reads
  // before a short text's start.
  if (stateText.size() >= ellipsis.size() &&
      std::equal(ellipsis.rbegin(), ellipsis.rend(), stateText.rbegin()))
    return QColor(202, 138, 4);
  return th.Dark ? QColor(60, 66, 80) : QColor(100, 108, 122);
}

QString deadAirText(int64_t silentNs) { return QString::fromUtf8("SILENCIO AL AIRE ") + fmtDur(silentNs); }

QColor deadAirColour() { return QColor(190, 24, 93); }

void PaintKey::text(std::string& out) const {
  auto b = [&out](bool v) { out += v ? "true" : "false"; };
  out.clear();
  b(talking);
  out += '|';
  b(micFixed);
  out += '|';
  b(playing);
  out += '|';
  b(recording);
  out += '|';
  b(online);
  out += '|';
  out += stateText;
  out += '|';
  out += std::to_string(onAirSeconds);
  out += '|';
  b(streaming);
  // Either condition writes both parts: a silent microphone alone adds "|-1|true".
  if (silentSeconds < 0 && !micSilent) return;
  out += '|';
  out += std::to_string(silentSeconds);
  out += '|';
  b(micSilent);
}

}  // namespace zc
