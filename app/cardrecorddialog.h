// Card, "Card Record...": what the inventory holds of one card: its state and holder, its
// certificates with their expiry, its key pairs and its events, oldest first; or that the
// inventory does not know it. The store is read off the GUI thread.
#pragma once
#include <QDialog>

#include "inventory/inventory.h"

class CInventoryReader;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

class CCardRecordDialog : public QDialog {
    Q_OBJECT
public:
    CCardRecordDialog(const CInventoryLocation& location, const QString& serial,
                      QWidget* parent = nullptr);
    ~CCardRecordDialog() override;

    // Whether the read of the store is under way.
    bool reading() const;
    // Once read: whether the inventory holds the card, and what it holds (for the tests).
    bool known() const { return mKnown; }
    const CCardDetail& detail() const { return mDetail; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    // The parts that show a record, shown or hidden at once.
    void showRecord(bool shown);
    void fitColumns();

    CInventoryReader* mReader;
    QString mSerial;
    CCardDetail mDetail;
    bool mKnown = false;
    bool mToldFailure = false;
    QLabel* m_status;
    QGroupBox* m_card;
    QLabel *m_serial, *m_state, *m_holder, *m_issued, *m_model;
    QLabel *m_certificatesLabel, *m_keyPairsLabel, *m_eventsLabel;
    QTableWidget *m_certificates, *m_keyPairs, *m_events;
    QPushButton* m_close;
};
