// A scanner on a serial port: one port at a time, opened alone, read on a
// thread of its own that hands its chunks to the decoding session on the
// window's thread.
#include "scanner/scanner_bridge.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include "platform/serial/serial_ports.h"
#include "scanner/device_advice.h"
#include "scanner/scanner_text.h"
#include "scanner/serial_hand_over.h"

namespace brevanta::app {

using scanner_text::fromBytes;
using scanner_text::toBytes;

namespace {

constexpr int kSerialChunk = 512;

} // namespace

bool ScannerBridge::openSerial(const QString& port, int baud) {
    closeSerial();
    auto serial = std::make_unique<QSerialPort>();
    const platform::SerialOpenResult opened = platform::openSerialExclusive(*serial, port);
    if (opened.error != platform::SerialOpenError::None) {
        switch (opened.error) {
        case platform::SerialOpenError::Busy:
            serialStatus_ = port + QStringLiteral(" занят другой программой (драйвер ККТ, 1С, другая касса). "
                                                  "Закройте её или выберите другой порт.");
            break;
        case platform::SerialOpenError::Permission:
            serialStatus_ = port + QStringLiteral(" не открывается: нет доступа к порту — ") +
                            device_advice::serialAccessAdvice();
            break;
        case platform::SerialOpenError::NotFound:
            serialStatus_ =
                port + QStringLiteral(" не найден — сканер отключён или ему назначен другой номер порта.");
            break;
        default:
            serialStatus_ = port + QStringLiteral(" не открывается, код ошибки %1.").arg(opened.code);
            break;
        }
        emit serialChanged();
        return false;
    }
    const int speed = baud > 0 ? baud : profile_.baud;
    const QSerialPort::Parity parity = profile_.parity == 'E'   ? QSerialPort::EvenParity
                                       : profile_.parity == 'O' ? QSerialPort::OddParity
                                                                : QSerialPort::NoParity;
    const bool applied =
        serial->setBaudRate(speed) && serial->setDataBits(QSerialPort::DataBits(profile_.dataBits)) &&
        serial->setParity(parity) &&
        serial->setStopBits(profile_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        serial->setFlowControl(profile_.rtsCts ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!applied) {
        serial->close();
        serialStatus_ = port + QStringLiteral(": порт не принял скорость %1.").arg(speed);
        emit serialChanged();
        return false;
    }
    // Modem lines: a pty has none, so the results are not judged.
    serial->setDataTerminalReady(true);
    if (!profile_.rtsCts)
        serial->setRequestToSend(true);
    serial->clear();
    serial->clearError();

    serialPort_ = port;
    serialRunning_.store(true);
    serialStatus_ = port + QStringLiteral(" открыт, %1 бод.").arg(speed);

    // The reader: the port's own notifications on a thread of its own. The
    // chunks wait in a bounded hand-over, taken by one queued call at a time
    // on the GUI thread; the vanish notice and the note of dropped bytes are
    // queued calls too. The port's own buffer is bounded alike, so each
    // notification ends soon and the reader's event loop turns.
    QSerialPort* reader = serial.get();
    reader->setReadBufferSize(qint64(kSerialChunk) * qint64(SerialHandOver::kQueueChunks));
    std::atomic<bool>* running = &serialRunning_;
    const QString name = port;
    auto handOver = std::make_shared<SerialHandOver>();
    QElapsedTimer readerClock;
    readerClock.start();
    connect(reader, &QSerialPort::readyRead, reader, [this, reader, running, name, handOver, readerClock] {
        while (running->load()) {
            QByteArray chunk = reader->read(kSerialChunk);
            if (chunk.isEmpty())
                break;
            const SerialHandOver::Pushed pushed = handOver->push(std::move(chunk), readerClock.elapsed());
            if (pushed.newBurst)
                QMetaObject::invokeMethod(
                    this,
                    [name] {
                        scanner_text::logLine(
                            name + QStringLiteral(": сканер шлёт данные быстрее, чем программа успевает их "
                                                  "разобрать; лишние коды отброшены."));
                    },
                    Qt::QueuedConnection);
            if (pushed.deliver)
                QMetaObject::invokeMethod(
                    this, [this, handOver, name] { serialDeliver(*handOver, name); }, Qt::QueuedConnection);
        }
    });
    connect(reader, &QSerialPort::errorOccurred, reader,
            [this, reader, running, name](QSerialPort::SerialPortError e) {
                if (e == QSerialPort::NoError)
                    return;
                if ((e == QSerialPort::ReadError || e == QSerialPort::ResourceError) &&
                    reader->bytesAvailable() == 0) {
                    // A hang-up reports itself again on every turn of the loop: stop
                    // reading at once; the port stays held until it is closed.
                    if (running->exchange(false))
                        QMetaObject::invokeMethod(
                            this, [this, name] { serialVanished(name); }, Qt::QueuedConnection);
                    QThread::currentThread()->quit();
                    return;
                }
                reader->clearError(); // a line error: reading goes on
            });
    serialThread_ = std::make_unique<QThread>();
    serialThread_->setObjectName(QStringLiteral("serial reader"));
    reader->moveToThread(serialThread_.get());
    serialHandle_ = std::move(serial);
    serialThread_->start();
    emit serialChanged();
    return true;
}

void ScannerBridge::closeSerial() {
    serialRunning_.store(false);
    if (serialThread_) {
        serialThread_->quit();
        serialThread_->wait();
        serialThread_.reset();
    }
    serialHandle_.reset(); // closes the port, its lock file and its flock
    serialPort_.clear();
}

void ScannerBridge::syncSerial() {
    const QString id = fromBytes(profile_.deviceId);
    if (profile_.transport == scancore::ScannerTransport::Serial && platform::isSerialDevicePath(id)) {
        if (serialHandle_ && serialPort_ == id && serialRunning_.load())
            return;
        openSerial(id, profile_.baud);
        return;
    }
    if (!serialHandle_ && serialStatus_.isEmpty())
        return;
    closeSerial();
    serialStatus_.clear();
    emit serialChanged();
}

void ScannerBridge::serialDeliver(SerialHandOver& handOver, const QString& port) {
    const SerialHandOver::Taken taken = handOver.take();
    for (const QByteArray& chunk : taken.chunks)
        serialData(chunk, port);
    if (taken.lostAfter)
        session_.dropSerialFrame(); // the frame the loss cut, and the rest of it to come
}

void ScannerBridge::serialData(const QByteArray& chunk, const QString& port) {
    session_.feedSerial(std::string_view(chunk.constData(), size_t(chunk.size())), toBytes(port),
                        uint64_t(now()));
}

void ScannerBridge::serialVanished(const QString& port) {
    if (port != serialPort_)
        return; // a notice about a port that is no longer the current one
    serialStatus_ = port + QStringLiteral(" пропал — сканер отключён? Подключите и выберите порт снова.");
    emit serialChanged();
}

} // namespace brevanta::app
