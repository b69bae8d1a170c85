// A window closed by its title bar loses its native window at once, while its QWindow lives on
// until the widget goes. If the pointer's enter event reaches it in between, Qt records it as
// the window under the pointer; deleting it must clear that record, or the next modal box (the
// updater's wait and failure boxes) reads a deleted window when it opens.
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QtTest>
#include <private/qguiapplication_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

class TestClosedWindow : public QObject
{
    Q_OBJECT

private slots:
    void deletedAfterPointerEnteredLeavesNoRecord();
};

void TestClosedWindow::deletedAfterPointerEnteredLeavesNoRecord()
{
    auto window = std::make_unique<QDialog>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWindow* handle = window->windowHandle();

    QCloseEvent titleBarClose; // what the title-bar button and Alt+F4 deliver
    QCoreApplication::sendEvent(handle, &titleBarClose);
    QVERIFY(!handle->handle());
    QWindowSystemInterface::handleEnterEvent<QWindowSystemInterface::SynchronousDelivery>(
        handle, QPointF(10, 10), QPointF(10, 10));
    QCOMPARE(QGuiApplicationPrivate::currentMouseWindow, handle);

    window.reset();
    QCOMPARE(QGuiApplicationPrivate::currentMouseWindow, static_cast<QWindow*>(nullptr));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Closed window"), QStringLiteral("Next box"),
                    QMessageBox::Ok);
    QTimer::singleShot(0, &box, &QMessageBox::accept);
    QCOMPARE(box.exec(), int(QDialog::Accepted));
}

QTEST_MAIN(TestClosedWindow)
#include "tst_closedwindow.moc"
