#pragma once

#include <QObject>

namespace qelvanto {

// Keeps only "0"-"9" and "-" of what is typed into a line edit; control keys and pasted text
// pass unfiltered.
class TypedDigitsFilter : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TypedDigitsFilter)

  public:
    using QObject::QObject;
    ~TypedDigitsFilter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qelvanto
