// "Keys and Certificates...": the card's keys and certificates in a table, and the steps
// that put a key pair, a request and a certificate on it or take them off. Every card
// call runs through the runner the window gives, off the GUI thread; the user's PIN is
// asked by the module's own prompt.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operations/cardobjects.h"

class CCard;
class CGuiThreadQueue;
class CInventoryRecorder;
class CRequestDialog;
class QInputDialog;
class QPushButton;
class QTableWidget;

class CKeysDialog : public QDialog {
    Q_OBJECT
public:
    // Runs work off the GUI thread on the dialog's reader; false when it could not run
    // (the runner has said why).
    using Runner = std::function<bool(QWidget* window, const std::function<void()>& work)>;

    CKeysDialog(std::shared_ptr<CCard> card, std::string reader, Runner runner,
                QWidget* parent = nullptr);
    ~CKeysDialog() override;

    // The objects shown, as last read (for the tests).
    const std::vector<CCardObject>& objects() const { return mObjects; }
    // Each step is recorded in inventory (which outlives the dialog) beside its audit line;
    // a store that is not ready refuses the step before the card is touched.
    void setInventory(CInventoryRecorder* inventory) { mInventory = inventory; }
    // Shows the card's label and serial in the title, and objects in the table, as a
    // listing does (refresh, and the screenshot tool without a card).
    void showCard(const QString& label, const QString& serial);
    void showObjects(const std::vector<CCardObject>& objects);

    // The words a key type is offered by ("RSA 2048", "EC P-256"), as the table names a key.
    static QString keyTypeText(ECardKeyType type);
    // The Generate key pair dialog offering types, and the Create request dialog asking for
    // the subject and what the request says beyond it; their commands run them.
    static std::unique_ptr<QInputDialog> keyTypeDialog(QWidget* parent,
                                                       const std::vector<ECardKeyType>& types);
    static std::unique_ptr<CRequestDialog> subjectDialog(QWidget* parent);

public slots:
    // Reads the card's public objects again (a step that logs in lists the private keys too).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_m_generate_clicked();
    void on_m_request_clicked();
    void on_m_import_clicked();
    void on_m_export_clicked();
    void on_m_delete_clicked();
    void on_m_renew_clicked();
    void updateButtons();

private:
    // Runs step with a read-write session, logged in when login, on the worker thread, and
    // lists the objects in the same session; the failure's text is shown afterwards. False
    // when it did not succeed. operation: the step's audit name, whose line records a
    // cancelled log-in (empty: none).
    bool onCard(const QString& operation, bool login,
                const std::function<bool(CCardObjects&, QString*)>& step);
    // The id of the selected row, empty when none.
    QByteArray selectedId() const;
    // A file chosen in Qt's own file dialog named name (to save: a new file, refused here
    // when it exists, as the command line does); empty when none.
    QString chooseFile(const char* name, const QString& caption, const QString& filter, bool save);
    // Writes data to path, a new file with mode (less the umask), never over an existing
    // one nor through a link; false after telling why.
    bool writeNewFile(const QString& path, const QByteArray& data, unsigned mode);
    // On the worker: whether to write the certificate that expired (the core's message)
    // anyway, asked on the GUI thread.
    bool importAnyway(const QString& expired);
    void fill();
    // Every column but the id in sight: the dialog grows to hold them, as far as the screen
    // allows; beyond, the table scrolls.
    void keepColumnsInSight();

    std::shared_ptr<CCard> mCard;
    std::string mReader;
    Runner mRunner;
    CInventoryRecorder* mInventory = nullptr;
    // Questions a step asks from the worker, served by the runner's event loop.
    std::unique_ptr<CGuiThreadQueue> mQueue;
    std::vector<CCardObject> mObjects;
    QTableWidget* m_objects;
    QPushButton *m_generate, *m_request, *m_import, *m_export, *m_delete, *m_renew, *m_close;
};
