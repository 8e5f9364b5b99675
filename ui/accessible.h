#pragma once

// Screen-reader interfaces of the custom controls (Qt accessibility, which
// reaches AT-SPI on Linux):
//   Knob        slider; name = title; value 0..100 read and written through
//               the value interface (writing runs Knob::set); increase/decrease ±1
//   Toggle      check box, checkable, checked = On; press and toggle flip it
//   Card        button; the talk card's press latches talking on and the next
//               press releases it (a screen reader cannot hold a key on a
//               button); the fixed-microphone card is a checkable button
//   IconButton  button named by its tooltip; press runs the action
//   RecButton   checkable button "Grabar", checked while recording, value =
//               running time; press = left click, show-menu = right click
//   ConnButton  button "CONECTAR" / "DESCONECTAR" as the state goes; press
//   Canvas      its own name and role; description and value = valueText
//
// Threads: window thread only.

namespace zc {

// Registers the factory with Qt, ahead of every factory installed before.
void installAccessibleFactory();

}  // namespace zc
