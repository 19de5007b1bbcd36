package qtest;

import java.io.FileWriter;
import java.io.IOException;

/** Writes a marker file when its static initialiser runs. */
public class Marked {
    static {
        String path = System.getProperty("quarn.test.marker", System.getenv("QUARN_TEST_MARKER"));
        if (path != null) {
            try (FileWriter w = new FileWriter(path)) { w.write("initialised"); } catch (IOException e) { }
        }
    }
    public int value;
    public static int touch() { return 1; }
}
