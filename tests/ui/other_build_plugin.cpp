// A readings plugin as another build of Portlark would have made it: a file
// of the right name whose interface id names another build. Its code must
// never run in this program, not even its static constructors; the one below
// leaves a mark in the environment if it does.
#include <QObject>
#include <QtPlugin>
#include <cstdlib>

namespace {

struct MarkWhenRun {
  MarkWhenRun() { ::setenv("PORTLARK_OTHER_BUILD_RAN", "1", 1); }
} mark_when_run;

class OtherBuildReadingsPlugin final : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.portlark.ReadingsPlugin/0.99+0123456789abcdef")
};

}  // namespace

#include "other_build_plugin.moc"
