#!/usr/bin/python3
"""The application's web interface in a real headless browser (Debian's
chromium through python3-selenium): the status page shows the printer's state
and toner level from the simulated printer, and the address page refuses a bad
address without sending anything to the printer. A screenshot of the status
page goes into the build tree."""

import os
import shutil
import unittest

import app_rig
from app_rig import Rig, wait_for

SHOTS = os.path.join(app_rig.BUILD, "printer-app")


def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        raise unittest.SkipTest("python3-selenium is missing")
    for p in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        app_rig.need(p)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1000,800", "--lang=zh-CN"):
        options.add_argument(a)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class WebInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(sim_args=["--toner", "4B", "--status", "40021"])
        try:
            cls.web = browser()
        except BaseException:
            cls.rig.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.web.quit()
        cls.rig.close()

    def text_of(self, element_id):
        from selenium.webdriver.common.by import By
        return self.web.find_element(By.ID, element_id).text

    def test_status_page_shows_state_and_toner(self):
        self.web.get(self.rig.app.web + "/KRV610MX/status")
        self.assertEqual(self.text_of("toner").split()[0], "75%")
        self.assertIn("cover-open", self.text_of("reasons"))
        self.assertIn(self.text_of("state"), ("idle", "stopped"))
        os.makedirs(SHOTS, exist_ok=True)
        self.web.save_screenshot(os.path.join(SHOTS, "status-page.png"))
        # The printer closes its cover: the page follows the printer.
        self.rig.sim.control("status 10001")
        def ready():
            self.web.get(self.rig.app.web + "/KRV610MX/status")
            return self.text_of("reasons") == "none"
        wait_for(ready, 30, "the status page to show the closed cover")

    def test_address_page(self):
        from selenium.webdriver.common.by import By
        cases = [
            # (address, mask, gateway, status shown, sets the printer)
            ("192.168.1.256", "255.255.255.0", "192.168.1.1", "请检查IP地址是否正确", False),
            ("10.0.0.5", "", "10.0.0.1", "请输入子网掩码", False),
            ("10.0.0.5", "255.0.0.0", "10.0.0.x", "请检查默认网关是否正确", False),
            ("10.0.0.5", "255.0.0.0", "10.0.0.1", "获取当前打印机IP地址成功！", True),
        ]
        for address, mask, gateway, status, sets in cases:
            with self.subTest(address=address, mask=mask, gateway=gateway):
                before = self.rig.sim.connections()
                self.web.get(self.rig.app.web + "/KRV610MX/address")
                for name, value in (("address", address), ("mask", mask), ("gateway", gateway)):
                    field = self.web.find_element(By.ID, name)
                    field.clear()
                    field.send_keys(value)
                from selenium.common.exceptions import WebDriverException
                from selenium.webdriver.support import expected_conditions
                from selenium.webdriver.support.ui import WebDriverWait
                old = self.web.find_element(By.ID, "status")
                self.web.find_element(By.ID, "set").click()
                # While the new page replaces the old, chromedriver may answer
                # a look at the old element with "Node with given id does not
                # belong to the document" instead of "stale": look again.
                WebDriverWait(self.web, 10, ignored_exceptions=(WebDriverException,)).until(
                    expected_conditions.staleness_of(old))
                self.assertEqual(self.text_of("status"), status)
                sent = [c for c in self.rig.sim.connections() if c not in before
                        and b"SetIP=" in app_rig.read_bytes(c)]
                self.assertEqual(bool(sent), sets)
                if sets:
                    self.assertEqual(self.text_of("current").split()[1], "10.0.0.5")
                    self.assertIn(b"SetIP=\x0a\x00\x00\x05\xff\x00\x00\x00\x0a\x00\x00\x01;",
                                  app_rig.read_bytes(sent[0]))
        self.web.save_screenshot(os.path.join(SHOTS, "address-page.png"))


if __name__ == "__main__":
    app_rig.main()
