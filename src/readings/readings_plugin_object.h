// The plugin's one object, which QPluginLoader finds by the metadata moc
// writes for it: the interface id that names the build it came from.
#pragma once

#include <QObject>

#include "qt/readings_plugin.h"

namespace portlark {

class ReadingsPluginObject final : public QObject, public ReadingsPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID PORTLARK_READINGS_PLUGIN_IID)
  Q_INTERFACES(portlark::ReadingsPlugin)

 public:
  ReadingsView* MakeWindow(const ReadingsSetup& setup) override;
};

}  // namespace portlark
