// The main window's first size and place on a small screen: an offscreen
// screen of 1280 × 800 (the platform is chosen before the application starts).
#include "AppTestSupport.h"
#include "MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zv;

namespace {

std::string Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

TEST(MainWindowGeometry, FirstStartFitsTheScreensAvailableArea) {
    QTemporaryDir tmp;
    TForm1Options o;
    o.paths = test::PathsIn(tmp);
    o.callbackPort = 0;
    o.callbackHost = QStringLiteral("127.0.0.1");
    o.startDelayMs = 3600 * 1000;
    TForm1 w(o);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    const QRect free = w.screen()->availableGeometry();
    ASSERT_EQ(free.size(), QSize(1280, 800));
    EXPECT_TRUE(free.contains(w.frameGeometry())) << Text(w.frameGeometry());
    // The indicators, the progress and the clock are on the screen.
    const QStatusBar* bar = w.statusBar();
    const QRect onScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(free.contains(onScreen)) << Text(onScreen);
}

}  // namespace

int main(int argc, char** argv) {
    // One screen of 1280 × 800 with window frames, as a small laptop has.
    QTemporaryDir dir;
    const QString config = dir.path() + "/screens.json";
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return 2;
    f.write(R"({"windowFrameMargins":true,"screens":[{"name":"small","x":0,"y":0,"width":1280,"height":800,)"
            R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1.0}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
