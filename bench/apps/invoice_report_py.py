"""The sample's invoice report written in Python from SQL: the shipped orders
(Status 'S') by customer, the latest first, with each customer's name and city, every
order's lines, the order's stored Total and a grand total, on pages of 60
lines with the title at the top and the page number at the foot, in the
bytes the sample's report writes (CR LF lines, a form feed after each page).

    python3 invoice_report_py.py DATABASE OUTPUT
"""
import datetime
import sqlite3
import sys

PAGE = 60
BODY = PAGE - 2  # the title line and the page foot
# Widths of the numeric pictures: whole digits, point, decimals, sign.
N7_2 = 11
N9_2 = 13
N11_2 = 15


def cents(value):
    return round(value * 100)


def amount(c):
    a = abs(c)
    return "%s%d.%02d" % ("-" if c < 0 else "", a // 100, a % 100)


def page_text(n):
    # Str(Page, '4'): four digits; a wider number shows as asterisks.
    return "Page " + (str(n) if n <= 9999 else "****")


def day(value):
    # Dates are kept as day numbers, day 1 being 1 January of year 1.
    if not value:
        return ""
    d = datetime.date.fromordinal(value)
    return "%02d %02d %04d" % (d.day, d.month, d.year)


class Report:
    def __init__(self, out):
        self.out = out
        self.page = 0
        self.used = 0
        self.started = False

    @staticmethod
    def line(items):
        """items: (x, width, text, picture width): a number is right-aligned
        in its picture's width (0 for texts), that placed at the item's left."""
        buf = [" "] * 80
        for x, width, text, picture in items:
            text = (text.rjust(picture) if picture else text)[:width]
            buf[x:x + width] = text.ljust(width)
        return "".join(buf).rstrip()

    def title(self):
        self.page += 1
        self.out.write(self.line([(0, 40, "Invoices of shipped orders", 0),
                                   (58, 12, page_text(self.page), 0)]) + "\r\n")
        self.used = 0
        self.started = True

    def finish_page(self):
        self.out.write("\r\n" * (BODY - self.used))
        self.out.write(self.line([(58, 12, page_text(self.page), 0)]) + "\r\n\f")

    def emit(self, lines):
        if not self.started:
            self.title()
        elif self.used + len(lines) > BODY:
            self.finish_page()
            self.title()
        for l in lines:
            self.out.write(l + "\r\n")
        self.used += len(lines)

    def close(self):
        if not self.started:
            self.title()
        self.finish_page()


def main(path, output):
    db = sqlite3.connect(path)
    orders = db.execute(
        "SELECT o.OrderId, o.CustId, o.OrderDate, o.Total, c.Name, c.City FROM orders o "
        "LEFT JOIN customers c ON c.CustId = o.CustId WHERE o.Status = 'S' ORDER BY o.CustId, o.OrderDate DESC, o.OrderId")
    lines = db.cursor()
    out = open(output, "w", encoding="cp1252", newline="")
    r = Report(out)
    grand = 0
    last = 0
    for oid, cust, date, total, name, city in orders:
        name = (name or "").strip()
        city = (city or "").strip()
        if cust != last:
            r.emit([r.line([(0, 60, "Customer %d  %s" % (cust, name), 0)])])
            last = cust
        r.emit([r.line([(2, 20, "Invoice %d" % oid, 0), (30, 10, day(date), 0)]),
                r.line([(2, 52, "%s, %s" % (name, city), 0)])])
        for no, item, qty, price in lines.execute(
                "SELECT LineNo, Item, Qty, Price FROM order_lines WHERE OrderId = ? ORDER BY LineNo", (oid,)):
            p = cents(price)
            r.emit([r.line([(0, 6, str(no), 6), (8, 30, (item or "").rstrip(), 0), (38, 5, str(qty), 5),
                            (44, 11, amount(p), N7_2), (56, 14, amount(qty * p), N9_2)])])
        t = cents(total or 0)
        r.emit([r.line([(30, 10, "Total", 0), (56, 14, amount(t), N9_2)])])
        grand += t
    r.emit([r.line([(30, 12, "Grand total", 0), (54, 16, amount(grand), N11_2)])])
    r.close()
    out.close()
    db.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: invoice_report_py.py DATABASE OUTPUT")
    main(sys.argv[1], sys.argv[2])
