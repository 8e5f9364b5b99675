#include "app/mpris.h"

#include <QDBusObjectPath>
#include <QUrl>

#include <gtest/gtest.h>

namespace zc {
namespace {

// The types a desktop insists on (an object path for the id, a list of
// artists, microseconds as a 64-bit number) and addresses a desktop can
// open whatever the file's name holds; unknown fields are left out.
TEST(MprisMetadata, TypesAndAddressesAsDesktopsReadThem) {
  MprisTrack t;
  t.id = 7;
  t.title = "Canción, «ñandú» 🎵";
  t.artist = "Los Pájaros";
  t.durationNs = 185'250'000'000;
  t.path = "/música/Los Pájaros - Canción #1?.mp3";
  t.coverPath = "/run/user/1000/zorzalcast-tapa-3.png";
  const QVariantMap m = MprisMetadata(t);
  EXPECT_EQ(m.value("mpris:trackid").value<QDBusObjectPath>().path(), "/org/zorzalcast/pista/7");
  EXPECT_EQ(m.value("xesam:title").toString().toStdString(), t.title);
  EXPECT_EQ(m.value("xesam:artist").toStringList(), QStringList{QString::fromUtf8("Los Pájaros")});
  EXPECT_EQ(m.value("mpris:length").metaType(), QMetaType::fromType<qlonglong>());
  EXPECT_EQ(m.value("mpris:length").toLongLong(), 185'250'000);
  const QUrl url(m.value("xesam:url").toString());
  EXPECT_TRUE(url.isLocalFile());
  EXPECT_EQ(url.toLocalFile().toStdString(), t.path) << m.value("xesam:url").toString().toStdString();
  EXPECT_EQ(QUrl(m.value("mpris:artUrl").toString()).toLocalFile().toStdString(), t.coverPath);
  EXPECT_FALSE(m.contains("xesam:album"));

  MprisTrack bare;
  bare.id = 1;
  bare.title = "Sin datos";
  const QVariantMap b = MprisMetadata(bare);
  for (const char* key : {"xesam:artist", "mpris:length", "mpris:artUrl", "xesam:url"})
    EXPECT_FALSE(b.contains(key)) << key;

  const QVariantMap none = MprisMetadata({});
  EXPECT_EQ(none.size(), 1);
  EXPECT_EQ(none.value("mpris:trackid").value<QDBusObjectPath>().path(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

}  // namespace
}  // namespace zc
