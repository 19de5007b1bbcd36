package qtest;

/** An interface for the metadata export. */
public interface Shape {
    double area();
    String label(String prefix) throws java.io.IOException;
}
