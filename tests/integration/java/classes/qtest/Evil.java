package qtest;

import java.io.FileWriter;
import java.io.IOException;
import java.io.ObjectInputStream;
import java.io.Serializable;

/** A serialisable class whose reading writes a marker file. */
public class Evil implements Serializable {
    private static final long serialVersionUID = 1L;
    public String payload = "x";

    private void readObject(ObjectInputStream in) throws IOException, ClassNotFoundException {
        in.defaultReadObject();
        String path = System.getenv("QUARN_TEST_EVIL_MARKER");
        if (path != null) try (FileWriter w = new FileWriter(path)) { w.write("ran"); }
    }
}
