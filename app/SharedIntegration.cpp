/*
 * Reads the settings controls into a TIntegrationSettings value. From that value it builds a new
 * integration object with the switches and error callback set, and checks its database connection
 * with the stored fields. Callers use FromControls, then NewIntegration, then CheckBd on the
 * object it returned.
 */
#include "SharedIntegration.h"

#include "SettingsControls.h"

namespace zv {

TIntegrationSettings TIntegrationSettings::FromControls(const TSettingsControls& c) {
    TIntegrationSettings s;
    const int kind = c.CmbDriverType->currentIndex();
    // A combo index outside 0..kFdDriverTypeCount-1, such as -1 when nothing is selected, becomes
    // FdNone and is never cast to an invalid enum value.
    s.DriverType = kind >= 0 && kind < kFdDriverTypeCount ? static_cast<TFdDriverType>(kind) : TFdDriverType::FdNone;
    s.Server = c.EdServer->text();
    s.Database = c.EdBd->text();
    s.Database2 = c.EdBdAdd->text();
    s.UserName = c.EdBdLogin->text();
    s.Password = c.EdBdPass->text();
    s.PhotoDir = c.Edit6->text();
    // qMax turns the -1 of an empty selection into 0 before the narrowing cast.
    s.WigType = static_cast<std::uint8_t>(qMax(0, c.RzComboBox3->currentIndex()));
    s.GuestGr = c.RzCheckBox14->isChecked();
    s.BolidCodeAddProp = c.RzCheckBox15->isChecked();
    s.LogPhoto = c.RzCheckBox17->isChecked();
    return s;
}

std::shared_ptr<TZvFaceIntegrationDriver> TIntegrationSettings::NewIntegration(TFdOnErrorProc onError,
                                                                               const TSqlOpener& opener) const {
    // The object is not connected here; CheckBd connects it.
    auto integr = std::make_shared<TZvFaceIntegrationDriver>(DriverType, opener);
    integr->SetOnError(std::move(onError));
    integr->SetPhotoDir(PhotoDir);
    integr->SetWigType(WigType);
    integr->SetGuestGr(GuestGr);
    integr->SetBolidCodeAddProp(BolidCodeAddProp);
    integr->SetLogPhoto(LogPhoto);
    return integr;
}

bool TIntegrationSettings::CheckBd(TZvFaceIntegrationDriver& integr, QString& msg, bool& NeedConf) const {
    return integr.CheckBd(Server, Database, Database2, UserName, Password, msg, NeedConf);
}

}  // namespace zv
