#pragma once

// The playlist's window side. The table shows the model's snapshot only;
// every change goes to the engine, whose change report (posted to the window
// thread) refreshes the snapshot. Where the window needs the result at once
// (a selection after a move or a drop) it refreshes right away.
//
// Threads: window thread only.

#include <QString>

#include <string>
#include <vector>

#include "media/item.h"
#include "ui/playlist_view.h"

namespace zc {

class App;

class PlaylistControl {
 public:
  PlaylistControl(App& app, PlaylistView& view);

  // What the view's controls do.
  PlaylistView::Callbacks callbacks();

  // The model refreshed from a snapshot of the engine's list (what the
  // engine's change report posts).
  void refreshList();
  // The selected entry; false when none.
  bool selectedItem(Item& out);
  void removeSelected();
  void addFiles();
  // Files dropped from outside; position is where they go (-1: the end).
  void dropFiles(const std::vector<std::string>& paths, int position);
  // A row dragged onto another.
  void moveTo(int from, int to);

 private:
  void clearList();
  void copyTitle(int row);
  // Shows the file in the file manager, else opens its folder.
  void openFolder(int row);

  App& app;
  PlaylistView& view;
};

}  // namespace zc
