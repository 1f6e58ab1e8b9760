/*
 * Builds the texts shown when a scanner cannot be read: inputOpenProblem() picks one by errno and
 * by whether the device has USB ids, and accessRule() writes the commands that open that one
 * model.
 */
#include "scanner/device_advice.h"

#include <cerrno>

#include "scanner/scancore/scan_session.h"

namespace brevanta::app::device_advice {

const QString kNoAccess = QStringLiteral("Нет доступа к устройству");

const QString kByPace =
    QStringLiteral("сканы принимаются по скорости набора, не отличая сканер от клавиатуры.");

// As the README gives it.
QString serialAccessAdvice() {
    return QStringLiteral("нужна группа dialout. Выполните в терминале и войдите в систему заново:\n"
                          "sudo usermod -aG dialout \"$USER\"");
}

QString accessRule(const QString& vendor, const QString& product) {
    // The ids also go into the file name, so 1a2b and 3c4d get a file of their own and another
    // model's rule is not overwritten. The 70 matters: the file must sort before systemd's
    // 73-seat-late.rules, which acts on the uaccess tag.
    return QStringLiteral("echo 'SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{idVendor}==\"%1\", "
                          "ATTRS{idProduct}==\"%2\", TAG+=\"uaccess\"' | sudo tee "
                          "/etc/udev/rules.d/70-ulmar-scanner-%1-%2.rules\n"
                          "sudo udevadm control --reload-rules && sudo udevadm trigger")
        .arg(vendor, product);
}

QString unknownDeviceRule() {
    return QStringLiteral("Чтобы программа читала сканер отдельно от клавиатуры, откройте доступ к нему "
                          "одному: выполните в терминале, подставив вместо VVVV и PPPP коды "
                          "производителя и модели сканера (их показывает команда lsusb):\n") +
           accessRule(QStringLiteral("VVVV"), QStringLiteral("PPPP"));
}

// A keyboard-mode scanner is let in alone, by a rule for its vendor and
// product that gives the user at the machine access to it: the group
// "input" would let every program read every keyboard, passwords included.
QString inputOpenProblem(int error, const QString& deviceId) {
    // Only a refused permission can be cured by a rule; for another error, such as ENOENT, just
    // the number is shown.
    if (error != EACCES && error != EPERM)
        return QStringLiteral("Устройство не открывается, код ошибки %1.").arg(error);
    const std::string model = scancore::deviceModelId(deviceId.toStdString());
    if (model.empty())
        return kNoAccess + QStringLiteral(", и у него нет USB-кодов производителя и модели, "
                                          "по которым доступ открывают одному устройству.");
    // Characters 0 to 3 are the vendor and 5 to 8 the product, so 1A2B:3C4D gives 1a2b and 3c4d.
    // udev compares exactly and sysfs gives the ids in lower case.
    const QString vendor = QString::fromStdString(model.substr(0, 4)).toLower();
    const QString product = QString::fromStdString(model.substr(5, 4)).toLower();
    return kNoAccess +
           QStringLiteral(". Чтобы программа читала этот сканер, и только его, "
                          "выполните в терминале (сканер переподключать не нужно):\n") +
           accessRule(vendor, product);
}

} // namespace brevanta::app::device_advice
