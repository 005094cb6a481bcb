/*
 * Tests for the terminal settings panel: each test fills the shared controls of a ShellTestHost,
 * presses one of the panel's buttons and checks what requests reached two simulated terminals. The
 * SettingsGroups fixture starts both simulators, adds one grid row for each and ticks only the
 * first, so a send reaches terminal a and not b unless a test moves the tick. RzBitBtn6Click sends
 * the terminal group (config, screen saver, hardware interface, in that order) and RzBitBtn5Click
 * the temperature group (mask, then temperature config). RzBitBtn11Click opens the extended
 * temperature form, whose saved values go out with the next temperature send.
 */
#include "DialogScript.h"
#include "ShellTestHost.h"
#include "TerminalSettings.h"
#include "TerminalSim.h"
#include "TemperatureSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>

using namespace zv;
using zv::sim::TerminalSim;
using zv::test::DialogScript;
using zv::test::ShellTestHost;

namespace {

using Json = sim::SimJson;

// Two simulated terminals in the grid, the first one ticked.
class SettingsGroups : public ::testing::Test {
protected:
    void SetUp() override {
        // A simulator that cannot bind its address stops the test here; the rows below are built
        // from each started simulator's Address.
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        for (const TerminalSim* s : {&a, &b}) {
            TDriverInfo row;
            row.ip = QString::fromStdString(s->Address());
            // The loop order puts terminal a at row 0 and b at row 1, which the tick changes in
            // later tests rely on.
            host.grid->UpdateGridRow(row, false, true);
        }
        // Only row 0 is ticked, so every send should leave b's request count at zero.
        host.grid->SetRowChecked(0, true);
    }

    // Paths come back in the order the simulator received them, so comparing the vector checks the
    // order of sends as well as their set.
    std::vector<std::string> Paths(const TerminalSim& s) const {
        std::vector<std::string> p;
        for (const auto& r : s.Requests())
            p.push_back(r.path);
        return p;
    }
    // Reads terminal a only, the row ticked by default.
    std::string Temp(const char* name) const { return a.TempConfig().at(name); }

    ShellTestHost host;
    TerminalSim a{{.ip = "127.0.0.6"}};
    TerminalSim b{{.ip = "127.0.0.7"}};
    // Declared after host, so host is already constructed when settings is given it.
    TTerminalSettings settings{host};
};

// Runs each test twice, with every listed checkbox ticked and with every one cleared.
class SwitchStates : public SettingsGroups, public ::testing::WithParamInterface<bool> {};

TEST_P(SwitchStates, TerminalSetSendsEachControlAsItsFieldAndThenTheScreenAndSound) {
    const bool on = GetParam();
    TSettingsControls& c = host.controls;
    for (QCheckBox* box : {c.RzCheckBox2, c.RzCheckBox3, c.RzCheckBox5, c.RzCheckBox4, c.RzCheckBox6, c.RzCheckBox13,
                           c.RzCheckBox16})
        box->setChecked(on);
    c.Edit1->setText("Гость");
    c.AdvSpinEdit3->setValue(2500);
    c.AdvEdit2->setText("777");
    c.AdvSpinEdit4->setValue(1500);
    c.AdvSpinEdit2->setValue(90);
    c.RzComboBox2->setCurrentIndex(4);
    // Index 0 when on, 4 when off; these become the three Wiegand type fields checked further
    // down.
    c.RzComboBox3->setCurrentIndex(on ? 0 : 4);
    c.AdvSpinEdit5->setValue(7);
    c.AdvSpinEdit6->setValue(40);
    c.AdvSpinEdit7->setValue(60);

    settings.RzBitBtn6Click();
    // The config goes first, then the screen saver time, then the hardware interface.
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/setConfig", "/device/screenSaverTime",
                                                  "/device/setHardWareInterface"}));
    EXPECT_EQ(b.RequestCount(), 0u);
    const Json cfg = a.Config();
    const auto expect = [&cfg](const char* name, const Json& value) { EXPECT_EQ(cfg.at(name), value) << name; };
    expect("touchTone", 1);
    expect("displayModStrangerContent", "Гость");
    // recRank is 3 with the box ticked, 1 with it cleared.
    expect("recRank", on ? 3 : 1);
    // Most switches give 1 when ticked and 2 when cleared; repeatRegEnable and recStrangerType
    // below run the other way, 2 ticked and 1 cleared.
    for (const char* show : {"showDeviceKey", "showIp", "showPeopleNum", "showSettingMenu"})
        expect(show, on ? 1 : 2);
    expect("regInterval", 2500);
    expect("repeatRegEnable", on ? 2 : 1);
    expect("relaySwitch", on ? 1 : 2);
    expect("uniquenessRegImage", on ? 1 : 2);
    expect("isOpenRelay", on ? 1 : 2);
    expect("recStrangerType", on ? 2 : 1);
    expect("comModType", 4);
    // The success content is fixed as "{idcardNum}", while the failure content comes from
    // AdvEdit2, here "777".
    expect("recSucWiegandContent", "{idcardNum}");
    expect("recFailWiegandContent", "777");
    expect("delayTimeForCloseDoor", 1500);
    expect("identifyScores", 90);
    // identifyDistance takes RzComboBox2's index, here 4.
    expect("identifyDistance", 4);
    // Combo index 0 gives 1 and index 4 gives 5, so on=true expects 1 and on=false expects 5.
    for (const char* w : {"recSucWiegandType", "recFailWiegandType", "recNoPerWiegandType"})
        expect(w, on ? 1 : 5);  // "No" is 1, "W-66" 5
    // The screen saver time goes as the text "7"; the hardware interface is a JSON string, parsed
    // on both sides so key order and spacing do not matter.
    EXPECT_EQ(a.Setting("/device/screenSaverTime", "time"), "7");
    EXPECT_EQ(Json::parse(a.Setting("/device/setHardWareInterface", "config")),
              Json::parse(R"({"antitamper":1,"audioVolume":40,"lightBrightness":60})"));
}

TEST_P(SwitchStates, TemperatureSetSendsTheMaskThenTheSwitchesAndThreshold) {
    const bool on = GetParam();
    TSettingsControls& c = host.controls;
    for (QCheckBox* box : {c.RzCheckBox7, c.RzCheckBox8, c.RzCheckBox9, c.RzCheckBox10, c.RzCheckBox11, c.RzCheckBox12})
        box->setChecked(on);
    c.AdvSpinEdit1->setValue(38.2);
    settings.RzBitBtn5Click();
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/setMaskConfig", "/setTemperatureConfig"}));
    EXPECT_EQ(a.Setting("/setMaskConfig", "isMaskOpen"), on ? "1" : "2");
    // isMaskForceOpen is "1" whatever the switches.
    EXPECT_EQ(a.Setting("/setMaskConfig", "isMaskForceOpen"), "1");
    EXPECT_EQ(Temp("isTemperatureOpen"), on ? "1" : "2");
    EXPECT_EQ(Temp("wgSwitchOnTempFail"), on ? "1" : "2");
    EXPECT_EQ(Temp("serialSwitchOnTempFail"), on ? "1" : "2");
    EXPECT_EQ(Temp("relaySwitchOnTempFail"), on ? "1" : "2");
    EXPECT_EQ(Temp("isVoiceOpen"), on ? "1" : "2");
    EXPECT_EQ(Temp("errorTemperature"), "38.2");
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, SwitchStates, ::testing::Bool());

// One combo index and the four display fields it should produce.
struct DisplayCase {
    int item;
    int modType;
    const char* modContent;
    int text2Type;
    const char* text2Content;
};

class NameDisplay : public SettingsGroups, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NameDisplay, SetsTheFourDisplayFields) {
    const DisplayCase d = GetParam();
    // What an earlier read of a terminal left in the configuration.
    TAnsw_DeviceConfig& cfg = host.client.Config();
    cfg.DisplayModType = 55;
    cfg.DisplayModContent = "read";
    cfg.RecSucDisplayText2Type = 56;
    cfg.RecSucDisplayText2Content = "read2";
    host.controls.RzComboBox5->setCurrentIndex(d.item);
    settings.RzBitBtn6Click();
    const Json sent = a.Config();
    EXPECT_EQ(sent.at("displayModType"), d.modType);
    EXPECT_EQ(sent.at("displayModContent"), d.modContent);
    EXPECT_EQ(sent.at("recSucDisplayText2Type"), d.text2Type);
    EXPECT_EQ(sent.at("recSucDisplayText2Content"), d.text2Content);
}

// Index 0 gives type 100 with "Успешно"; 1 gives type 2 with text2 "{name}"; 2 gives type 1; -1
// (nothing selected) keeps the values read earlier.
INSTANTIATE_TEST_SUITE_P(Items, NameDisplay,
                         ::testing::Values(DisplayCase{0, 100, "Успешно", 100, " "},
                                           DisplayCase{1, 2, " ", 100, "{name}"},
                                           DisplayCase{2, 1, " ", 100, " "},
                                           DisplayCase{-1, 55, "read", 56, "read2"}));

// Fields with no control take their values from the last GetDeviceConfig, even when that read was
// of another terminal than the one now sent to.
TEST_F(SettingsGroups, UnlistedFieldsGoOutAsTheLastTerminalReadHadThem) {
    host.client.SetDrviverIp(QString::fromStdString(a.Address()));
    ASSERT_TRUE(host.client.GetDeviceConfig());  // the simulator says "Factory"
    // Proves "Factory" cannot come from a default-constructed config, so finding it on b shows it
    // was carried over from a's read.
    ASSERT_NE(TAnsw_DeviceConfig().CompanyName, "Factory");
    host.grid->SetRowChecked(0, false);
    host.grid->SetRowChecked(1, true);
    settings.RzBitBtn6Click();
    EXPECT_EQ(b.Config().at("companyName"), "Factory");
}

TEST_F(SettingsGroups, ThresholdTextUsesAPointWhateverTheLocale) {
    // The default locale is restored below so later tests do not run with the Russian comma
    // decimal separator.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Whole values drop the fraction (38.0 becomes "38"); others keep their digits with a point.
    for (const auto& [value, text] : {std::pair{38.0, "38"}, {37.5, "37.5"}, {36.6, "36.6"}, {40.0, "40"}}) {
        host.controls.AdvSpinEdit1->setValue(value);
        settings.RzBitBtn5Click();
        EXPECT_EQ(Temp("errorTemperature"), text);
    }
    QLocale::setDefault(saved);
    // Significant digits are kept, yet 0.1 + 0.2, not exactly 0.3 as a double, still comes out
    // "0.3".
    EXPECT_EQ(TempNumberText(36.6000000001), "36.6000000001");
    EXPECT_EQ(TempNumberText(0.1 + 0.2), "0.3");
}

TEST_F(SettingsGroups, NothingTickedSaysSoOncePerOperation) {
    host.grid->SetRowChecked(0, false);
    DialogScript dialogs;
    settings.RzBitBtn6Click();
    settings.RzBitBtn5Click();
    const QString box = "Error: Не выбран ни один терминал";
    // Five boxes from two presses: one for each of the terminal group's three sends and the
    // temperature group's two.
    EXPECT_EQ(dialogs.seen, QStringList(5, box));
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);
}

TEST_F(SettingsGroups, ExtendedTemperatureSettingsGoOutWithTheNextTemperatureSet) {
    TForm4& f = settings.Form4();
    // The twelve extended fields as terminal a last received them in its temperature config.
    const auto sent = [this] {
        std::map<std::string, std::string> m;
        for (const char* n : {"temperatureMeasureMin", "temperatureMeasureMax", "temperatureCompensation",
                              "lowTempMapSourceMin", "lowTempMapSourceMax", "lowTempMapTargetMin",
                              "lowTempMapTargetMax", "tempMapSwitch", "highTempMapSourceMin", "highTempMapSourceMax",
                              "highTempMapTargetMin", "highTempMapTargetMax"})
            m[n] = Temp(n);
        return m;
    };

    // The form's defaults, both maps on.
    DialogScript save({"RzBitBtn1"});
    // The script presses RzBitBtn1 on the form, which saves and closes it; the dialog title is
    // what it recorded.
    settings.RzBitBtn11Click();
    EXPECT_EQ(save.seen, QStringList{"Расширенные настройки измерения температуры: "});
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(a.RequestCount(), 0u);  // saving alone sends nothing
    settings.RzBitBtn5Click();
    // The form's defaults with both maps ticked: switch and compensation both "1".
    EXPECT_EQ(sent(), (std::map<std::string, std::string>{
                          {"temperatureMeasureMin", "25"}, {"temperatureMeasureMax", "60"},
                          {"temperatureCompensation", "1"}, {"lowTempMapSourceMin", "25"},
                          {"lowTempMapSourceMax", "34"}, {"lowTempMapTargetMin", "35.5"},
                          {"lowTempMapTargetMax", "36.9"}, {"tempMapSwitch", "1"},
                          {"highTempMapSourceMin", "39"}, {"highTempMapSourceMax", "60"},
                          {"highTempMapTargetMin", "36.8"}, {"highTempMapTargetMax", "37.3"}}));

    // Both maps off: the map fields go back to the presets.
    f.CheckBox1->setChecked(false);
    // With both boxes cleared, tempMapSwitch and temperatureCompensation become "2" and the eight
    // map fields fall back to a default TAnsw_TempConfig, ignoring the form's own values.
    f.CheckBox2->setChecked(false);
    f.AdvSpinEdit1->setValue(30.5);
    // Saves directly, with no dialog in between.
    f.RzBitBtn1Click();
    settings.RzBitBtn5Click();
    const TAnsw_TempConfig presets;
    EXPECT_EQ(sent(), (std::map<std::string, std::string>{
                          {"temperatureMeasureMin", "30.5"}, {"temperatureMeasureMax", "60"},
                          {"temperatureCompensation", "2"},
                          {"lowTempMapSourceMin", presets.LowTempMapSourceMin.toStdString()},
                          {"lowTempMapSourceMax", presets.LowTempMapSourceMax.toStdString()},
                          {"lowTempMapTargetMin", presets.LowTempMapTargetMin.toStdString()},
                          {"lowTempMapTargetMax", presets.LowTempMapTargetMax.toStdString()},
                          {"tempMapSwitch", "2"},
                          {"highTempMapSourceMin", presets.HighTempMapSourceMin.toStdString()},
                          {"highTempMapSourceMax", presets.HighTempMapSourceMax.toStdString()},
                          {"highTempMapTargetMin", presets.HighTempMapTargetMin.toStdString()},
                          {"highTempMapTargetMax", presets.HighTempMapTargetMax.toStdString()}}));
}

}  // namespace

// The QApplication must exist before the fixture creates any widget.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
