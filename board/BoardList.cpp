#include "board/BoardList.h"

#include "board/Voxtrel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

void FillBoardList(QComboBox* DeviceCombo) {
    const QSignalBlocker blocker(DeviceCombo);
    DeviceCombo->clear();
    // k is 64-bit so that a highest index of 2^31 - 1 cannot overflow it.
    const std::int64_t highest = BRD_GetHighestBoardIndex();
    for (std::int64_t k = 0; k <= highest; ++k) {
        DeviceCombo->addItem(ReadBoardLine(k).Line);
    }
    if (DeviceCombo->count() > 0) {
        DeviceCombo->setCurrentIndex(0);
    }
    // The opened list shows whole names, as wide as the screen allows, even
    // where the style opens it at the box's own width (Windows').
    QAbstractItemView* list = DeviceCombo->view();
    const int wholeNames = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    list->setMinimumWidth(std::min(wholeNames, DeviceCombo->screen()->availableGeometry().width()));
}
